// Reading an answered discovery report into device records, element by element.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bounded_input.h"
#include "inventory/viviz_AZA.h"

typedef struct _xmlTextReader* xmlTextReaderPtr;

/// The hexadecimal value of at most the first four characters of the text, up to the first
/// character that is not a digit; characters 0x2A to 0x3F count as their low four bits.
int32_t axtoi(std::string_view hexStg);

/// Stores the running version into the record when the image type is a ROM; "n/a" changes
/// nothing.
void read_FW_cur_version(nic_info* pCurNinfo, std::string_view pImageType,
                         std::string_view pVersion);

/// Counts the node when it starts a "device" element.
void read_num_device_elements(xmlTextReaderPtr reader, int* deviceCnt);

/// Applies one node of the report: field elements fill pCurNinfo (null past the last device,
/// where nothing is filled), "type" sets *image_type, the end of a "device" advances *Idx.
void process_node(xmlTextReaderPtr reader, nic_info* pCurNinfo, int* Idx, std::string* image_type);

/// Outcomes of reading a report.
enum class ReportRead { kRead, kOpenFailed, kParseFailed };

/// The largest answered report read, in bytes, the most devices it may name (each costs
/// memory before anything is flashed) and the most elements it may hold (25 for each of
/// those devices, where a discovery report writes 22).
inline constexpr off_t kMaxReportBytes = 16 << 20;
inline constexpr int kMaxReportDevices = 100000;
inline constexpr size_t kMaxReportElements = 25 * size_t{kMaxReportDevices};
inline constexpr XmlFileBounds kReportBounds{kMaxReportBytes, kMaxReportElements};

/// First pass: counts the "device" elements of the report at path. A report refused by its
/// checks (see open_bounded_xml) or naming more than kMaxReportDevices devices fails with
/// the reason in *why; a plain open or parse failure leaves *why empty.
ReportRead count_report_devices(const std::string& path, int* count, std::string* why);
/// Second pass: fills records (one per device counted) and firmware_id from the report.
ReportRead fill_report_devices(const std::string& path, std::vector<nic_info>* records,
                               std::string* why);
/// The same two passes over an open reader (a report held in memory); never kOpenFailed.
ReportRead count_report_devices(xmlTextReaderPtr reader, int* count, std::string* why = nullptr);
ReportRead fill_report_devices(xmlTextReaderPtr reader, std::vector<nic_info>* records);
