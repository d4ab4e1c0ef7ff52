// Prints the sections of zomek(8) that come from the code's tables (FILES, ENVIRONMENT, EXIT
// STATUS and the JSON document) as mdoc, or all of those facts as JSON for the tests of README
// and the page. CMake puts the mdoc into zomek.8.in at build time.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/bounded_input.h"
#include "common/exit_status.h"
#include "common/format.h"
#include "common/paths.h"
#include "discovery/report_reader.h"
#include "front/json_vocabulary.h"
#include "inventory/catalog.h"
#include "update/metrics.h"

namespace {

using nlohmann::json;

// Text for mdoc text lines: `x` marks dropped (a dash inside them is an option's minus),
// backslashes escaped, one sentence per line wrapped to 72 columns, no line read as a request.
std::string mdoc_text(std::string_view text) {
  // First pass: a backtick toggles literal and is dropped, a dash inside a literal becomes \- so
  // mdoc prints a real minus, and a backslash anywhere becomes \e, roff's printable backslash.
  std::string escaped;
  bool literal = false;
  for (char c : text) {
    if (c == '`')
      literal = !literal;
    else if (c == '\\')
      escaped += "\\e";
    else if (c == '-' && literal)
      escaped += "\\-";
    else
      escaped += c;
  }
  std::string out;
  // Second pass cuts after each ". ": for "A b. C d." the first piece is "A b." and start jumps
  // past the space to "C d."; the last piece ends at the text's end, which sets start past the
  // size and ends the loop.
  for (size_t start = 0; start < escaped.size();) {
    size_t end = escaped.find(". ", start);
    end = end == std::string::npos ? escaped.size() : end + 1;
    for (std::string line : wrapped(std::string_view(escaped).substr(start, end - start), 72)) {
      // A text line starting with '.' or an apostrophe would be read as a roff request, so \& is
      // put in front of it.
      if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
      out += line + "\n";
    }
    start = end + 1;
  }
  return out;
}

// Only an ASCII lowercase first letter is raised; any other text, and an empty one, comes back
// unchanged.
std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = text[0] - 'a' + 'A';
  return text;
}

std::string path_item(const DocumentedPath& entry) {
  // An empty placeholder gives a plain path item; otherwise the path gets one trailing slash and
  // the placeholder follows as an argument, so /var/lib/x with FILE becomes ".It Pa /var/lib/x/ Ns
  // Aq Ar FILE".
  if (!*entry.placeholder) return std::string(".It Pa ") + entry.path + "\n";
  std::string dir = entry.path;
  if (dir.back() != '/') dir += '/';
  return ".It Pa " + dir + " Ns Aq Ar " + entry.placeholder + "\n";
}

std::string files_section() {
  std::string out = ".Bl -tag -width Ds\n";
  for (const DocumentedPath& entry : kDocumentedPaths)
    out += path_item(entry) + mdoc_text(capitalised(entry.role) + ".");
  return out + ".El\n";
}

std::string environment_section() {
  std::string out = ".Bl -tag -width Ds\n";
  for (const DocumentedVariable& variable : kDocumentedVariables)
    out += std::string(".It Ev ") + variable.name + "\n" +
           mdoc_text(capitalised(variable.meaning) + ".");
  return out + ".El\n";
}

std::string status_list(std::span<const StatusMeaning> rows) {
  std::string out = ".Bl -tag -width Ds\n";
  for (const StatusMeaning& row : rows)
    out += ".It " + std::to_string(row.status) + "\n" + mdoc_text(capitalised(row.meaning) + ".");
  return out + ".El\n";
}

std::string exit_status_section() {
  // Each legacy table becomes its own paragraph, headed by its capitalised title and a colon, and
  // the long-option statuses close the section as one more list.
  std::string out = "The legacy grammar: the statuses of any mode, then of each mode.\n";
  for (const StatusTable& table : kLegacyStatusTables)
    out += ".Pp\n" + mdoc_text(capitalised(table.title) + ":") + status_list(table.rows);
  return out + ".Pp\nThe long options:\n" + status_list(kLongStatuses);
}

std::string word_list(std::span<const JsonWord> words) {
  std::string out = ".Bl -tag -width Ds\n";
  for (const JsonWord& word : words)
    out += std::string(".It Dq ") + word.word + "\n" + mdoc_text(capitalised(word.meaning) + ".");
  return out + ".El\n";
}

std::string json_section() {
  // A fixed run of paragraphs, each introducing one vocabulary table; the order here is the order
  // on the page.
  return "Its keys:\n" + word_list(kDocumentKeys) + ".Pp\nThe keys of\n.Dq bundle :\n" +
         word_list(kBundleKeys) + ".Pp\nThe keys of each object in\n.Dq adapters :\n" +
         word_list(kAdapterKeys) + ".Pp\nThe values of\n.Dq action :\n" + word_list(kActionValues) +
         ".Pp\nThe values of\n.Dq result :\n" + word_list(kResultValues) +
         ".Pp\nThe document of\n.Fl \\-history \\-json\nholds:\n" +
         word_list(kHistoryDocumentKeys) + ".Pp\nThe keys of each object in\n.Dq entries :\n" +
         word_list(kHistoryEntryKeys) + ".Pp\nThe values of an entry's\n.Dq result :\n" +
         word_list(kHistoryResultValues);
}

std::string metrics_section() {
  std::string out = ".Bl -tag -width Ds\n";
  for (const MetricFamily& family : kMetricFamilies) {
    out += std::string(".It Dq ") + family.name + "\n";
    std::string labels = family.labels;
    // A space is inserted after each comma and at moves past both characters, so "a,b" becomes "a,
    // b"; a family with no labels gets no Labels line.
    for (size_t at = 0; (at = labels.find(',', at)) != std::string::npos; at += 2)
      labels.replace(at, 1, ", ");
    if (!labels.empty()) out += mdoc_text("Labels: " + labels + ".");
    out += mdoc_text(capitalised(family.help) + ".");
  }
  return out + ".El\n";
}

json metrics_json() {
  // Each family becomes a three-element array of name, labels and help, in table order.
  json out = json::array();
  for (const MetricFamily& family : kMetricFamilies)
    out.push_back({family.name, family.labels, family.help});
  return out;
}

const char* use_name(PathUse use) {
  switch (use) {
    case PathUse::kBundle:
      return "bundle";
    case PathUse::kWritten:
      return "written";
    case PathUse::kRead:
      return "read";
  }
  // Reached only for a value outside the three enumerators, which falls back to read.
  return "read";
}

// Rows and words become two-element arrays, not objects, keeping the table's order.
json rows_json(std::span<const StatusMeaning> rows) {
  json out = json::array();
  for (const StatusMeaning& row : rows) out.push_back({row.status, row.meaning});
  return out;
}

json words_json(std::span<const JsonWord> words) {
  json out = json::array();
  for (const JsonWord& word : words) out.push_back({word.word, word.meaning});
  return out;
}

// A count with thousands separators, as the README writes numbers.
std::string count_text(size_t n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it: 1234567 has
    // seven digits, so commas fall before indexes 1 and 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

// The shift truncates to whole MiB: 3 MiB plus 5 bytes prints as "3 MiB".
std::string mebibytes(off_t bytes) { return count_text(static_cast<size_t>(bytes >> 20)) + " MiB"; }

// The limits of the files read whole, as rows of limit, catalogue and report.
json limits_json() {
  // Each row reads limit, catalogue value, report value; the tag size is truncated to whole KiB,
  // the tag and attribute limits are the same for both files, and a dash marks the limit only the
  // report has.
  std::string tag = count_text(kMaxXmlTagBytes >> 10) + " KiB";
  std::string attributes = count_text(kMaxXmlAttributes);
  return json::array(
      {{"size", mebibytes(kMaxCatalogueBytes), mebibytes(kMaxReportBytes)},
       {"one tag, processing instructions included", tag, tag},
       {"attributes of one element", attributes, attributes},
       {"elements (comments, CDATA sections and processing instructions count as elements)",
        count_text(kMaxCatalogueElements), count_text(kMaxReportElements)},
       {"devices", "—", count_text(kMaxReportDevices)}});
}

json facts() {
  // Every table behind the mdoc sections appears here too, with each path's use and the file
  // limits added; paths are written through documented_path_text.
  json paths = json::array();
  for (const DocumentedPath& entry : kDocumentedPaths)
    paths.push_back({{"path", documented_path_text(entry)},
                     {"use", use_name(entry.use)},
                     {"role", entry.role}});
  json variables = json::array();
  for (const DocumentedVariable& variable : kDocumentedVariables)
    variables.push_back({{"name", variable.name}, {"meaning", variable.meaning}});
  json legacy = json::array();
  for (const StatusTable& table : kLegacyStatusTables)
    legacy.push_back({{"title", table.title}, {"rows", rows_json(table.rows)}});
  return {{"paths", paths},
          {"variables", variables},
          {"legacy_statuses", legacy},
          {"long_statuses", rows_json(kLongStatuses)},
          {"limits", limits_json()},
          {"metrics", metrics_json()},
          {"json",
           {{"document", words_json(kDocumentKeys)},
            {"bundle", words_json(kBundleKeys)},
            {"adapter", words_json(kAdapterKeys)},
            {"action", words_json(kActionValues)},
            {"result", words_json(kResultValues)},
            {"history", words_json(kHistoryDocumentKeys)},
            {"history_entry", words_json(kHistoryEntryKeys)},
            {"history_result", words_json(kHistoryResultValues)}}}};
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument selects a section; none or several leave section empty, which falls
  // through to the usage message and status 2.
  std::string_view section = argc == 2 ? argv[1] : "";
  std::string text;
  if (section == "files") {
    text = files_section();
  } else if (section == "environment") {
    text = environment_section();
  } else if (section == "exit-status") {
    text = exit_status_section();
  } else if (section == "json") {
    text = json_section();
  } else if (section == "metrics") {
    text = metrics_section();
  } else if (section == "facts") {
    // facts prints as JSON indented by one space with a final newline; each mdoc section already
    // ends in a newline.
    text = facts().dump(1) + "\n";
  } else {
    fprintf(stderr, "usage: %s files|environment|exit-status|json|metrics|facts\n", argv[0]);
    return 2;
  }
  // A failed write or flush of stdout gives status 1; success gives 0.
  return fputs(text.c_str(), stdout) == EOF || fflush(stdout) != 0 ? 1 : 0;
}
