"""Checks the built .deb and .rpm: the files they hold and the packages they depend on.

Usage: check_packages.py DEB RPM (run by tools/check-packages after `make package`).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

DEB, RPM = sys.argv[1], sys.argv[2]
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What every package installs besides the Ansible content.
FILES = {
    "/usr/sbin/zomek",
    "/usr/share/man/man8/zomek.8.gz",
    "/usr/share/bash-completion/completions/zomek",
    "/usr/share/doc/zomek/README.md",
    "/lib/systemd/system/zomek-check.service",
    "/lib/systemd/system/zomek-check.timer",
    "/etc/default/zomek",
    "/usr/libexec/zomek/zomek-healthcheck",
}
DEB_ONLY = {
    "/usr/share/doc/zomek/copyright",
    "/usr/share/doc/zomek/changelog.gz",
    "/usr/share/lintian/overrides/zomek",
}
# The libraries the binary may link, by the EL package that ships them; the C and C++ run-time
# come with every EL system and rpmbuild records their symbol versions itself.
EL_PACKAGE_OF = {
    "libxml2.so.2": "libxml2",
    "libpci.so.3": "pciutils-libs",
    "libcrypto.so.3": "openssl-libs",
    "libsystemd.so.0": "systemd-libs",
    "libstdc++.so.6": None,
    "libm.so.6": None,
    "libgcc_s.so.1": None,
    "libc.so.6": None,
}
EL_REQUIRES = {"libxml2", "pciutils-libs", "openssl-libs", "systemd-libs", "pciutils", "python3"}


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True, timeout=120).stdout


def ansible_files():
    """The playbooks under /usr/share/zomek/ansible/, the role where ansible-core finds roles."""
    root = os.path.join(SOURCE_DIR, "ansible")
    found = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            if name.endswith(".pyc") or name.endswith("_test.py"):
                continue
            relative = os.path.relpath(os.path.join(folder, name), root)
            if relative.startswith("roles/"):
                found.add("/usr/share/ansible/" + relative)
            else:
                found.add("/usr/share/zomek/ansible/" + relative)
    return found


def deb_files():
    out = run("dpkg-deb", "-c", DEB)
    return {line.split(None, 5)[5].lstrip(".").split(" -> ")[0] for line in out.splitlines()
            if not line.startswith("d")}


def deb_depends():
    field = run("dpkg-deb", "-f", DEB, "Depends")
    return {re.match(r"\s*([^\s(|]+)", part).group(1) for part in field.split(",")}


def needed_libraries(binary):
    out = run("readelf", "-d", binary)
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out))


def run_time_libraries(binary):
    """The sonames the binary opens itself (dlopen) at their first use."""
    with open(binary, "rb") as f:
        found = re.findall(rb"\0(lib[\w+-]+\.so\.\d+)\0", f.read())
    return {name.decode() for name in found} - needed_libraries(binary)


def libraries(binary):
    return needed_libraries(binary) | run_time_libraries(binary)


class Packages(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        run("dpkg-deb", "-x", DEB, cls.scratch.name)
        cls.binary = os.path.join(cls.scratch.name, "usr/sbin/zomek")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_deb_files(self):
        self.assertEqual(deb_files(), FILES | DEB_ONLY | ansible_files())

    def test_rpm_files(self):
        # The RPM owns its own folders, and no folder that the system's packages own.
        folders = {"/usr/share/doc/zomek", "/usr/libexec/zomek"}
        for path in ansible_files():
            while (path := os.path.dirname(path)) not in ("/usr/share", "/usr/share/ansible/roles"):
                folders.add(path)
        listed = set(run("rpm", "-qpl", RPM).splitlines())
        self.assertEqual(listed, FILES | ansible_files() | folders)

    def test_settings_are_kept_across_upgrades(self):
        conffiles = run("dpkg-deb", "--info", DEB, "conffiles")
        self.assertEqual(conffiles.split(), ["/etc/default/zomek"])
        config = run("rpm", "-qpc", RPM).split()
        self.assertEqual(config, ["/etc/default/zomek"])

    def test_units_installed_not_enabled(self):
        """No maintainer script enables or starts the check."""
        scripts = run("rpm", "-qp", "--scripts", RPM)
        self.assertNotIn("systemctl", scripts)
        control = run("dpkg-deb", "-I", DEB)
        self.assertNotRegex(control, r"\b(postinst|preinst)\b")

    def test_binary_is_stripped(self):
        self.assertNotIn(".debug_info", run("readelf", "-S", self.binary))

    def test_opened_libraries_are_found(self):
        self.assertEqual(run_time_libraries(self.binary), {"libcrypto.so.3", "libsystemd.so.0"})

    def test_deb_depends_on_each_linked_or_opened_library_and_lspci(self):
        depends = deb_depends()
        for library in libraries(self.binary):
            owner = run("dpkg", "-S", "*/" + library).split(":")[0]
            with self.subTest(library=library):
                self.assertIn(owner, depends)
        self.assertIn("pciutils", depends)
        self.assertIn("python3", depends)  # the health check
        self.assertNotIn("pciutils-libs", depends)

    def test_rpm_requires_the_el_names_of_the_linked_or_opened_libraries(self):
        requires = {line.split()[0] for line in run("rpm", "-qpR", RPM).splitlines()}
        for library in libraries(self.binary):
            with self.subTest(library=library):
                self.assertIn(library, EL_PACKAGE_OF,
                              "a new library: add its EL package to the RPM's requirements")
                if EL_PACKAGE_OF[library]:
                    self.assertIn(EL_PACKAGE_OF[library], requires)
        self.assertLessEqual(EL_REQUIRES, requires)
        self.assertNotIn("libpci3", requires)

    def test_spec_requires_what_the_cpack_rpm_requires(self):
        with open(os.path.join(SOURCE_DIR, "packaging", "zomek.spec")) as f:
            spec = f.read()
        self.assertEqual(set(re.findall(r"^Requires:\s+(\S+)", spec, re.M)), EL_REQUIRES)

    def test_the_role_and_the_packages_name_one_licence(self):
        with open(os.path.join(SOURCE_DIR, "ansible", "roles", "zomek_firmware", "meta",
                               "main.yml")) as f:
            role = re.search(r"^\s+license:\s*(\S+)$", f.read(), re.M).group(1)
        with open(os.path.join(SOURCE_DIR, "packaging", "zomek.spec")) as f:
            spec = re.search(r"^License:\s+(\S+)$", f.read(), re.M).group(1)
        with open(os.path.join(self.scratch.name, "usr/share/doc/zomek/copyright")) as f:
            deb = set(re.findall(r"^License:\s*(\S+)$", f.read(), re.M))
        rpm = run("rpm", "-qp", "--qf", "%{LICENSE}", RPM).strip()
        self.assertEqual({role, spec, rpm}, {role})
        self.assertEqual({licence.casefold() for licence in deb}, {role.casefold()})

    def test_versions_agree(self):
        deb_version = run("dpkg-deb", "-f", DEB, "Version").strip()
        rpm_version = run("rpm", "-qp", "--qf", "%{VERSION}", RPM).strip()
        with open(os.path.join(SOURCE_DIR, "packaging", "zomek.spec")) as f:
            spec_version = re.search(r"^Version:\s+(\S+)", f.read(), re.M).group(1)
        self.assertEqual({deb_version, rpm_version, spec_version}, {deb_version})
        self.assertTrue(DEB.endswith(f"zomek_{deb_version}_amd64.deb"))
        self.assertTrue(RPM.endswith(f"zomek-{rpm_version}.x86_64.rpm"))
        printed = subprocess.run([self.binary, "--version"], capture_output=True, text=True,
                                 timeout=30)
        if printed.returncode == 0:
            self.assertEqual(printed.stdout, f"zomek {deb_version}\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
