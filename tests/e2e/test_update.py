"""End-to-end: the interactive update and its silent, forced and assume-yes forms on simulated
hosts, answers fed on standard input (and once through a real pseudo-terminal)."""
import os
import pty
import re
import select
import signal
import subprocess
import time
import unittest

from e2e import BANNER, ZOMEK, HostTest
import simhost  # noqa: E402  (found through e2e's path)

A, B, C = "0000:05:00.0", "0000:81:00.0", "0000:82:00.0"
INSTALLED = "10.9.2"  # every adapter of these hosts runs 10.9.0.0.208
LISTED = ["10.8.2", "10.9.2", "10.10.3"]
NEWEST = "10.10.0.0.300"
MAIN = simhost.loader_name(NEWEST)  # hfi1_oprom_10_10.bin

PROMPT_Y = "Would you like to flash the firmware?\n y/n/q (y):"
PROMPT_N = "Would you like to flash the firmware?\n y/n/q (n):"
REBOOT = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n"
ERRORS = "\nNIC firmware update completed with errors. \n"
CANCELLED = "\nFirmware upgrade cancelled by User \n"
NOT_COMPLETE = "\nNIC firmware update did not complete.  Check log for errors. \n"
EOF_QUIT = "Unknown input problem!\nQuit...\n"
INJECTED = "hfi1_eprom: operation failed (injected fault)\n"  # the simulated tool's complaint

# What the simulated EPROM tool prints while it writes; zomek's own lines are the rest.
SIM_PROGRESS = re.compile(r"^(Opening|Image|Erasing|Writing|Verifying) .*\n", re.M)


def decision(bus, newer=True, installed=INSTALLED, listed=LISTED):
    """What the decision prints for one adapter, up to and including the prompt."""
    text = ""
    if newer:
        text += (f"Repository has New firmware version for interface {bus}................."
                 "Please flash the newer version\n")
    text += f"\nCurrent Firmware Version is {installed} on {bus} \n"
    text += f"Repository has {len(listed)} firmware available\n"
    text += "".join(f"[{i}] Image Version  {v}\n" for i, v in enumerate(listed, 1)) + "\n"
    if not newer:
        text += ("Repository doesn't have newer firmware version, Installed firmware version is "
                 "the latest one..........Please Quit the updation.\n")
    return text + (PROMPT_Y if newer else PROMPT_N)


def command(bus, option, image):
    return (f"Command Executed: ./nic_fw/hfi1_eprom -S -d /sys/bus/pci/devices/{bus}/resource0 "
            f"-w {option} ./nic_fw/{image}")


def success(bus):
    return f"Firmware Flashed:\tSUCCESS  for interface {bus}\n\n"


def flashed(bus, card="2628", version=NEWEST, silent=False):
    """Both steps of one adapter as zomek prints them (progress lines of the tool removed)."""
    ok = "" if silent else success(bus)
    return (command(bus, "-o", simhost.loader_name(version)) + "\n" + ok
            + command(bus, "-b", simhost.platform_name(card, version)) + "\n" + ok)


def listing(buses, errors_file):
    """The adapter list the builder prints for Ravev adapters only."""
    text = "List of DuduZuve Adapters detected on the Server.................\n"
    text += "".join(f"[{i}] {bus} Ravev Corporation\n" for i, bus in enumerate(buses))
    text += ("\nIf Device Type or FW_Version is not found for some interfaces, please check "
             f"{errors_file}\n\n")
    for bus, card in buses.items():
        text += (f"\nRavev OPA Card info for {bus} = FW_VERSION 10.9.0.0.208, BUS_INFO {bus}, "
                 f"Sub_Device_ID {card}\n\n")
    return text


def adapters(*buses, version="10.9.0.0.208"):
    cards = {A: "2628", B: "2631", C: "2628"}
    return [simhost.ravev_adapter(bus, card_type=cards[bus], version=version) for bus in buses]


class Update(HostTest):
    def update(self, root, args=(), input=None, stderr="", **options):
        """Runs zomek; its standard error must be `stderr` (what a failing tool says there)."""
        result = self.zomek(root, list(args), input=input, **options)
        self.assertEqual(result.stderr, stderr)
        return result

    @staticmethod
    def own(stdout):
        """zomek's output without the simulated tool's progress lines."""
        return SIM_PROGRESS.sub("", stdout)

    @staticmethod
    def after_listing(stdout):
        """The output from the first decision on: the questions, the flashing and the summary."""
        starts = [i for i in (stdout.find("Repository has New"), stdout.find("\nCurrent Firmware"))
                  if i >= 0]
        return stdout[min(starts):] if starts else ""

    def written(self, root):
        return [(w.bus_id, w.step, w.name) for w in simhost.writes(root)]

    def write_runs(self, root):
        return [r for r in simhost.runs(root) if "-w" in r.argv]

    def records(self, root, tag):
        return re.findall(r"^\[" + tag + r"\] +\[[^]]+\] ", self.log(root), re.M)

    def test_yes_for_one_adapter(self):
        root = self.make_host(adapters(A))
        result = self.update(root, input="y\n")
        self.assertEqual(result.returncode, 0)
        errors_file = re.search(r"please check (/tmp/data\w{6})\n", result.stdout).group(1)
        self.assertEqual(self.own(result.stdout),
                         BANNER + listing({A: "2628"}, errors_file) + decision(A) + flashed(A)
                         + REBOOT)
        self.assertEqual(self.written(root), [(A, "-o", MAIN),
                                              (A, "-b", simhost.platform_name("2628", NEWEST))])
        self.assertEqual(simhost.eprom_version(root, A), NEWEST)
        self.assertEqual(simhost.eprom_version(root, A, simhost.PLATFORM), NEWEST)
        self.assertEqual([r.argv[1:] for r in self.write_runs(root)],
                         [["-y", "-S", "-d", f"/sys/bus/pci/devices/{A}/resource0", "-w", "-o",
                           f"./nic_fw/{MAIN}"],
                          ["-y", "-S", "-d", f"/sys/bus/pci/devices/{A}/resource0", "-w", "-b",
                           f"./nic_fw/{simhost.platform_name('2628', NEWEST)}"]])
        log = self.log(root)
        self.assertRegex(log, r"\[INFO\]      \[[^]]+\] " + re.escape(PROMPT_Y + " y\n\n"))
        self.assertRegex(log, r"\[INFO\]      \[[^]]+\] \nThe Firmware Upgrade will take several "
                              r"minutes\.  Please be patient\.\n\n")
        self.assertRegex(log, r"\[INFO\]      \[[^]]+\] \nSelecting Ravev OPA HFI 100 Series MAC: "
                              r" {12} \n\n")
        self.assertEqual(log.count("] MAC              Upgrade SUCCESS\n\n"), 2)
        self.assertEqual(self.records(root, "ERROR"), [])

        # The tool's version query now reports the image just written.
        report = self.zomek(root, ["-c"])
        self.assertIn(f"FW_VERSION {NEWEST}, BUS_INFO {A}", report.stdout)

    def test_no_writes_nothing(self):
        root = self.make_host(adapters(A))
        result = self.update(root, input="n\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.after_listing(result.stdout), decision(A))
        self.assertEqual(self.write_runs(root), [])
        self.assertEqual(simhost.eprom_version(root, A), "10.9.0.0.208")

    def test_yes_then_quit(self):
        root = self.make_host(adapters(A, B))
        result = self.update(root, input="y\nq\ny\n")
        self.assertEqual(result.returncode, 3)
        self.assertEqual(self.own(self.after_listing(result.stdout)),
                         decision(A) + flashed(A) + decision(B) + CANCELLED)
        self.assertEqual([w[0] for w in self.written(root)], [A, A])
        self.assertEqual(simhost.eprom_version(root, B), "10.9.0.0.208")

    def test_hidden_c_flashes_the_first_and_asks_no_further(self):
        root = self.make_host(adapters(A, B, C))
        result = self.update(root, input="c\ny\ny\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.own(self.after_listing(result.stdout)),
                         decision(A) + flashed(A) + REBOOT)
        self.assertEqual([w[0] for w in self.written(root)], [A, A])

    def test_end_of_input_quits(self):
        root = self.make_host(adapters(A, B))
        result = self.update(root)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(self.after_listing(result.stdout), decision(A) + EOF_QUIT + CANCELLED)
        self.assertEqual(self.write_runs(root), [])

    def test_long_line_is_one_answer(self):
        # A "y" beyond the 499 characters that count must not answer the next question.
        root = self.make_host(adapters(A, B))
        result = self.update(root, input="x" * 499 + "y\n" + "n\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.after_listing(result.stdout), decision(A) + decision(B))
        self.assertEqual(self.write_runs(root), [])
        self.assertIn(PROMPT_Y + " " + "x" * 499 + "\n\n", self.log(root))

    def test_silent_with_everything_up_to_date(self):
        root = self.make_host(adapters(A, B, version=NEWEST))
        result = self.update(root, ["-s"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, BANNER)
        self.assertEqual(self.write_runs(root), [])
        self.assertEqual(len(re.findall(r"Installed firmware is the latest firmware",
                                        self.log(root))), 2)

    def test_silent_forced_flashes_also_what_is_up_to_date(self):
        root = self.make_host(adapters(A, B, version=NEWEST))
        result = self.update(root, ["-s", "-F"])
        self.assertEqual(result.returncode, 0)
        # The command echo shows in a silent run; the success lines do not.
        self.assertEqual(self.own(result.stdout),
                         BANNER + flashed(A, silent=True) + flashed(B, "2631", silent=True))
        self.assertNotIn("SUCCESS", result.stdout)
        self.assertEqual([w[0] for w in self.written(root)], [A, A, B, B])
        self.assertEqual(self.log(root).count("Upgrade SUCCESS"), 4)

    def test_silent_flashes_what_is_newer(self):
        root = self.make_host(adapters(A, B))
        result = self.update(root, ["/s"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.own(result.stdout),
                         BANNER + flashed(A, silent=True) + flashed(B, "2631", silent=True))

    def test_assume_yes(self):
        root = self.make_host(adapters(A, B, version=NEWEST))
        result = self.update(root, ["-y"], input="n\nn\n")
        self.assertEqual(result.returncode, 0)
        out = self.own(self.after_listing(result.stdout))
        self.assertNotIn("y/n/q", out)
        self.assertEqual(out, decision(A, newer=False, installed="10.10.3")[:-len(PROMPT_N)]
                         + flashed(A)
                         + decision(B, newer=False, installed="10.10.3")[:-len(PROMPT_N)]
                         + flashed(B, "2631") + REBOOT)

    def test_main_step_failing_with_status_3(self):
        root = self.make_host(adapters(A))
        simhost.set_faults(root, [("-o", "exit", 3)])
        result = self.update(root, input="y\n", stderr=INJECTED)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.own(self.after_listing(result.stdout)),
                         decision(A) + command(A, "-o", MAIN) + "\n" + ERRORS)
        self.assertEqual([r.argv[6] for r in self.write_runs(root)], ["-o"])
        self.assertEqual(self.written(root), [])
        self.assertEqual(len(self.records(root, "ERROR")), 1)
        self.assertIn("] Firmware Upgrade failed\n "
                      + command(A, "-o", MAIN)[len("Command Executed: "):] + "\n\n",
                      self.log(root))
        self.assertNotIn("SUCCESS", self.log(root))

    def test_one_adapter_fails_and_one_succeeds(self):
        root = self.make_host(adapters(A, B))
        simhost.set_faults(root, [("-o", "exit", 3, A)])
        result = self.update(root, input="y\ny\n", stderr=INJECTED)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.own(self.after_listing(result.stdout)),
                         decision(A) + command(A, "-o", MAIN) + "\n"
                         + decision(B) + flashed(B, "2631") + ERRORS)
        self.assertEqual([w[0] for w in self.written(root)], [B, B])

    def test_tool_killed_by_a_signal(self):
        for step, sig in (("-o", signal.SIGKILL), ("-b", signal.SIGSEGV)):
            with self.subTest(step=step):
                root = self.make_host(adapters(A))
                simhost.set_faults(root, [(step, "signal", int(sig))])
                result = self.update(root, input="y\n")
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout.count("SUCCESS"), 0 if step == "-o" else 1)
                self.assertTrue(result.stdout.endswith(ERRORS))
                self.assertEqual(len(self.records(root, "ERROR")), 1)
                self.assertIn(f"-w {step} ./nic_fw/", self.log(root).split("[ERROR]")[1])
                self.assertEqual([r.outcome for r in self.write_runs(root)][-1],
                                 f"signal {int(sig)}")

    def test_chosen_entry_brings_its_own_second_image(self):
        # 10.10 listed before 10.9: the last entry's fwFile2 belongs to 10.9.
        catalogue = simhost.catalogue_text([simhost.catalogue_entry("2628", NEWEST),
                                            simhost.catalogue_entry("2628", "10.9.0.0.208")])
        root = self.make_host(adapters(A), catalogue=catalogue)
        result = self.update(root, input="\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.written(root), [(A, "-o", MAIN),
                                              (A, "-b", simhost.platform_name("2628", NEWEST))])

    def test_missing_second_image_name_starts_no_tool(self):
        catalogue = simhost.catalogue_text([simhost.catalogue_entry("2628", NEWEST, fw2="")])
        root = self.make_host(adapters(A), catalogue=catalogue)
        result = self.update(root, input="y\n")
        self.assertEqual(result.returncode, 2)
        self.assertEqual(self.after_listing(result.stdout),
                         decision(A, listed=["10.10.3"]) + ERRORS)
        self.assertEqual(self.write_runs(root), [])
        self.assertRegex(self.log(root), r"\[ERROR\]     \[[^]]+\] Firmware Upgrade failed\n no "
                                         r"second image file name in the catalogue for "
                                         + re.escape(A) + r"\n\n")

    def test_no_ravev_adapter(self):
        root = self.make_host([simhost.other_fabric("0000:3b:00.0")])
        result = self.zomek(root, [], input="y\n")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.endswith(NOT_COMPLETE), result.stdout)

    def test_no_adapter_could_be_read(self):
        root = self.make_host(adapters(A))
        simhost.set_faults(root, [("-V", "output", "no-loader")])
        result = self.zomek(root, [], input="y\n")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stdout.endswith(NOT_COMPLETE), result.stdout)
        self.assertEqual(self.write_runs(root), [])

    def test_missing_catalogue(self):
        root = self.make_host(adapters(A))
        os.remove(os.path.join(root, "work", "nic_fw", "NICFWData.xml"))
        result = self.zomek(root, [], input="y\n")
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("Would you like", result.stdout)
        self.assertEqual(self.write_runs(root), [])


class Prompt(HostTest):
    """The prompt, which ends without a newline, is out before zomek waits for the answer: on
    a real (pseudo-)terminal, and on a pipe, where nothing but zomek's own flush sends it."""

    @staticmethod
    def shown(raw):
        """What the reader got, a terminal's "\\r\\n" line ends turned back into "\\n"."""
        return raw.decode("utf-8", "replace").replace("\r\n", "\n")

    def read_until(self, fd, text, seen, timeout=30):
        deadline = time.monotonic() + timeout
        while text not in self.shown(seen[0]):
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"no {text!r} from zomek; got {seen[0]!r}")
            ready, _, _ = select.select([fd], [], [], remaining)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # EIO: the terminal's other side is closed
                chunk = b""
            if not chunk:
                self.fail(f"output ended before {text!r}; got {seen[0]!r}")
            seen[0] += chunk

    def converse(self, root, proc, read_fd, answer):
        """Two adapters: each prompt must be out, with zomek waiting, before it is answered."""
        seen = [b""]
        try:
            self.read_until(read_fd, PROMPT_Y, seen)
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "zomek did not wait for the answer")
            self.assertEqual(simhost.writes(root), [])
            answer(b"y\n")
            # The first adapter is flashed before the second question shows.
            self.read_until(read_fd, decision(B), seen)
            self.assertEqual([w.bus_id for w in simhost.writes(root)], [A, A])
            self.assertIsNone(proc.poll())
            answer(b"n\n")
            self.read_until(read_fd, REBOOT, seen)
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        return SIM_PROGRESS.sub("", self.shown(seen[0]))

    def test_on_a_terminal(self):
        root = self.make_host(adapters(A, B))
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        proc = subprocess.Popen(simhost.runner_argv(root, [ZOMEK]), stdin=slave, stdout=slave,
                                stderr=slave, start_new_session=True)
        os.close(slave)
        out = self.converse(root, proc, master, lambda data: os.write(master, data))
        # The terminal echoes each answer after its prompt.
        self.assertIn(decision(A) + "y\n" + flashed(A) + decision(B) + "n\n" + REBOOT, out)

    def test_on_a_pipe(self):
        root = self.make_host(adapters(A, B))
        proc = simhost.start(root, [ZOMEK])
        self.addCleanup(proc.stderr.close)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stdin.close)

        def answer(data):
            proc.stdin.write(data)
            proc.stdin.flush()

        out = self.converse(root, proc, proc.stdout.fileno(), answer)
        self.assertIn(decision(A) + flashed(A) + decision(B) + REBOOT, out)


if __name__ == "__main__":
    unittest.main()
