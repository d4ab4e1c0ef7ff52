// Tests of the metrics text: its series for a table of hosts, label escaping, and that
// promtool (Debian's prometheus package) accepts every one.
#include "update/metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace {

// Builds an adapter outcome with card type 2628 and no target, so its info sample shows target=""
// unless a case sets a target afterwards.
AdapterOutcome adapter(const std::string& bus_id, const std::string& installed,
                       const std::string& action, AdapterResult result) {
  return {.bus_id = bus_id,
          .card_type = "2628",
          .installed = installed,
          .target = std::nullopt,
          .action = action,
          .result = result};
}

// One host: the outcome and context handed to metrics_text, whole sample lines that must appear
// exactly, and family names that must have no labelled sample.
struct HostCase {
  const char* name;
  RunOutcome outcome;
  MetricsContext context;
  std::vector<std::string> lines;   // lines the text holds, besides HELP and TYPE
  std::vector<std::string> absent;  // families it leaves out
};

// Four hosts: one with no adapters, a check that would flash one of two, a batch that flashed one
// and failed one, and adapters whose texts need escaping or could not be read.
std::vector<HostCase> host_cases() {
  RunOutcome would_flash;
  would_flash.adapters = {
      adapter("0000:05:00.0", "10.9.0.0.208", "upgrade", AdapterResult::kWouldFlash),
      adapter("0000:81:00.0", "10.10.0.0.300", "none", AdapterResult::kSkipped)};
  // Only the first adapter gets a target. The skipped one keeps none and is expected with
  // target="", and the kWouldFlash upgrade is expected with update_pending 1.
  would_flash.adapters[0].target = "10.10.0.0.300";

  RunOutcome flashed_and_failed;
  flashed_and_failed.adapters = {
      adapter("0000:05:00.0", "10.9.0.0.208", "upgrade", AdapterResult::kFlashed),
      adapter("0000:81:00.0", "10.8.0.0.204", "upgrade", AdapterResult::kFailed)};
  // Only the failed adapter is incomplete, so its incomplete_flash sample is 1. Its update_pending
  // stays 1 while the flashed one drops to 0.
  flashed_and_failed.adapters[1].incomplete = true;

  RunOutcome odd_texts;
  // The installed text holds a double quote, a backslash and a newline. The expected line shows
  // each behind a backslash, with the newline as backslash n.
  odd_texts.adapters = {adapter("0000:05:00.0", "1\"0\\9\nx", "rewrite", AdapterResult::kSkipped)};
  // 0xff is never valid in UTF-8; the expected label shows it replaced by U+FFFD, bytes EF BF BD.
  odd_texts.adapters[0].card_type = "bad \xff byte";
  odd_texts.adapters[0].incomplete = true;
  // Built without installed or card type, this unusable adapter is expected with empty card_type
  // and installed labels.
  odd_texts.adapters.push_back(
      {.bus_id = "0000:81:00.0", .action = "none", .result = AdapterResult::kUnusable});

  // Sixty-four characters, the length of a SHA-256 digest in hex. NoAdapter expects it as the
  // bundle_info label, while the flashed batch gives no digest and expects no labelled bundle_info
  // sample.
  std::string sha(64, 'c');
  return {
      {"NoAdapter",
       {},
       {.catalogue_sha256 = sha, .status = 5, .finished = 1781352000, .duration = 3},
       {"zomek_reboot_pending 0", "zomek_last_run_status 5",
        "zomek_last_run_timestamp_seconds 1781352000", "zomek_last_run_duration_seconds 3",
        "zomek_bundle_info{catalogue_sha256=\"" + sha + "\"} 1"},
       {"zomek_adapter_info", "zomek_adapter_update_pending"}},
      {"CheckWouldFlash",
       would_flash,
       {.catalogue_sha256 = sha, .status = 100},
       {std::string("zomek_adapter_info{bus_id=\"0000:05:00.0\",card_type=\"2628\",installed=\"10."
                    "9.0.0.208\",") +
            "target=\"10.10.0.0.300\",action=\"upgrade\"} 1",
        std::string("zomek_adapter_info{bus_id=\"0000:81:00.0\",card_type=\"2628\",installed=\"10."
                    "10.0.0.300\",") +
            "target=\"\",action=\"none\"} 1",
        "zomek_adapter_update_pending{bus_id=\"0000:05:00.0\"} 1",
        "zomek_adapter_update_pending{bus_id=\"0000:81:00.0\"} 0",
        "zomek_adapter_incomplete_flash{bus_id=\"0000:05:00.0\"} 0", "zomek_last_run_status 100"},
       {}},
      {"BatchFlashedOneFailedOne",
       flashed_and_failed,
       {.reboot_pending = true, .status = 2},
       {"zomek_adapter_update_pending{bus_id=\"0000:05:00.0\"} 0",
        "zomek_adapter_update_pending{bus_id=\"0000:81:00.0\"} 1",
        "zomek_adapter_incomplete_flash{bus_id=\"0000:81:00.0\"} 1", "zomek_reboot_pending 1",
        "zomek_last_run_status 2"},
       {"zomek_bundle_info"}},
      {"OddTextsAndAnUnreadableAdapter",
       odd_texts,
       {},
       {std::string(
            "zomek_adapter_info{bus_id=\"0000:05:00.0\",card_type=\"bad \xef\xbf\xbd byte\",") +
            "installed=\"1\\\"0\\\\9\\nx\",target=\"\",action=\"rewrite\"} 1",
        std::string("zomek_adapter_info{bus_id=\"0000:81:00.0\",card_type=\"\",installed=\"\","
                    "target=\"\",") +
            "action=\"none\"} 1",
        "zomek_adapter_incomplete_flash{bus_id=\"0000:05:00.0\"} 1"},
       {}},
  };
}

// Splits text at each newline; a final newline adds no empty element. For example, "a\nb\n" gives
// {"a", "b"} and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// True only for an exact whole-line match, so a sample with other labels or another value does not
// count.
bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Metrics, SeriesForATableOfHosts) {
  for (const HostCase& c : host_cases()) {
    SCOPED_TRACE(c.name);
    std::string text = metrics_text(c.outcome, c.context);
    std::vector<std::string> lines = lines_of(text);
    // The exposition text must end with a newline after its last line.
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : c.lines) EXPECT_TRUE(holds(lines, line)) << line << "\n" << text;
    // A family counts as absent when no text holds its name followed by a brace, so its HELP and
    // TYPE lines may still be there.
    for (const std::string& family : c.absent)
      EXPECT_EQ(text.find(family + "{"), std::string::npos) << family;
    // Every family present has its HELP and TYPE lines before its first sample.
    for (const std::string& line : lines) {
      // HELP and TYPE lines start with #, so only samples are checked.
      if (line.starts_with("#")) continue;
      // The family is the text before the first brace or space:
      // zomek_adapter_update_pending{bus_id="0000:05:00.0"} 1 gives zomek_adapter_update_pending.
      std::string family = line.substr(0, line.find_first_of("{ "));
      // Every family is expected to be a gauge. A missing TYPE line leaves npos, which no sample
      // position is below, so the check after next fails.
      size_t type = text.find("# TYPE " + family + " gauge\n");
      EXPECT_NE(text.find("# HELP " + family + " "), std::string::npos) << family;
      // The sample is found as a whole line between two newlines, and it must come after its TYPE
      // line.
      EXPECT_LT(type, text.find("\n" + line + "\n")) << family;
    }
  }
}

// Each sample carries the labels the documented table names, in its order.
TEST(Metrics, LabelsAreTheDocumentedOnes) {
  // The second case, CheckWouldFlash, gives every adapter family a sample, and the digest "ab"
  // gives bundle_info one.
  std::vector<HostCase> cases = host_cases();
  std::string text = metrics_text(cases[1].outcome, {.catalogue_sha256 = "ab"});
  for (const MetricFamily& family : kMetricFamilies) {
    SCOPED_TRACE(family.name);
    // A newline followed by the name finds the family's first sample, since its HELP and TYPE
    // lines start with #.
    size_t at = text.find(std::string("\n") + family.name);
    ASSERT_NE(at, std::string::npos);
    // Cuts the sample from just after that newline up to the next one.
    std::string sample = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    std::string labels;
    // Captures each label name right after an opening brace or a comma and before =".
    std::regex label("[{,]([a-z_0-9]+)=\"");
    for (auto it = std::sregex_iterator(sample.begin(), sample.end(), label);
         it != std::sregex_iterator(); ++it)
      labels += (labels.empty() ? "" : ",") + (*it)[1].str();
    EXPECT_EQ(labels, family.labels);
  }
}

TEST(Metrics, LabelValuesAreEscaped) {
  // Backslash, double quote and newline are escaped. A tab and whole UTF-8 sequences pass
  // unchanged, and a lead byte cut off at the end (0xc3) becomes U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"plain 10.9", "plain 10.9"},     {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""}, {"two\nlines", "two\\nlines"},
      {"tab\tstays", "tab\tstays"},     {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"cut \xc3", "cut \xef\xbf\xbd"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(metric_label_value(text), quoted) << text;
}

TEST(Metrics, PromtoolAcceptsEveryHost) {
  // command -v exits nonzero when promtool is not on the PATH, so the test is skipped instead of
  // failing.
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool is not installed (tools/install-deps installs prometheus)";
  ScratchDir dir;
  for (const HostCase& c : host_cases()) {
    SCOPED_TRACE(c.name);
    // Each host rewrites the same file, so promtool checks only that host's text.
    std::string path = dir.path("zomek.prom");
    std::string err;
    ASSERT_TRUE(write_metrics_file(path, metrics_text(c.outcome, c.context), &err)) << err;
    // promtool reads the text on standard input; its output goes to a file so that a failure can
    // show it.
    std::string command = "promtool check metrics < " + path + " > " + dir.path("out") + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text_file(dir.path("out"));
  }
}

TEST(Metrics, FileIsReplacedWholeAndReadableByAll) {
  ScratchDir dir;
  std::string path = dir.path("zomek.prom");
  std::string err;
  // Two writes to the same path: the second must replace the first whole rather than add to it.
  ASSERT_TRUE(write_metrics_file(path, "old\n", &err)) << err;
  ASSERT_TRUE(write_metrics_file(path, "new\n", &err)) << err;
  EXPECT_EQ(read_text_file(path), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits count: the owner reads and writes, everyone else reads.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  size_t entries = 0;
  // After both writes the directory must hold only the metrics file.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);  // no temporary left behind
}

}  // namespace
