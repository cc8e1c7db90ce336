/*
 * Builds the JUnit XML form of a run's report as one string: one suite with one test case that
 * stands for the whole run. The outcome code sets two flags, and both the suite's counts and the
 * element inside the case follow from them. The program's name, the message and the log pass
 * through XmlText, so their special characters cannot end an attribute or open a tag.
 */
#include "report/run_report.h"

#include "outcome/return_code.h"
#include "report/report_text.h"

#include <cstdio>
#include <string>

namespace {

// The remainder is padded to three digits: 61005 gives "61.005", where an unpadded 5 would read as
// half a second.
std::string Seconds(std::int64_t milliseconds)
{
    char text[32] = {};
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
                  static_cast<long long>(milliseconds % 1000));
    return text;
}

// The first line of a text: what an attribute, shown in a list, holds.
std::wstring FirstLine(const std::wstring& text)
{
    const std::size_t end = text.find_first_of(L"\r\n");
    return end == std::wstring::npos ? text : text.substr(0, end);
}

}  // namespace

std::string JunitRunReport(const RunReportInput& input)
{
    const int code = input.code;
    const bool failed = code != Success;
    // A crash is the program's error; every other ending but a success is a failure.
    const bool error = code == Crashed;
    const std::string time = Seconds(MillisecondsBetween(input.record.startedAt, input.endedAt));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites>\n";
    // At most one of the two counts is 1: a crash raises errors and is kept out of failures.
    xml += "  <testsuite name=\"quorvane\" tests=\"1\" failures=\"" + std::string(failed && !error ? "1" : "0") +
           "\" errors=\"" + std::string(error ? "1" : "0") + "\" skipped=\"0\" time=\"" + time +
           "\" timestamp=\"" + IsoUtcTime(input.record.startedAt) + "\">\n";
    xml += "    <testcase name=\"" + XmlText(input.settings->program) + "\" classname=\"quorvane\" time=\"" + time +
           "\">\n";
    if (failed) {
        std::wstring message = input.line;
        // The cast makes the number unsigned: a code of -1 reads "exit code 4294967295".
        if (message.empty()) message = std::wstring(L"exit code ") + std::to_wstring(static_cast<unsigned>(code));
        const char* element = error ? "error" : "failure";
        xml += std::string("      <") + element + " message=\"" + XmlText(FirstLine(message)) + "\" type=\"" +
               XmlText(OutcomeName(code)) + "\">" + XmlText(message) + "</" + element + ">\n";
    }
    if (!input.verboseTail.empty()) {
        std::wstring log;
        for (const std::wstring& line : input.verboseTail) log += line + L"\n";
        xml += "      <system-err>" + XmlText(log) + "</system-err>\n";
    }
    xml += "    </testcase>\n";
    xml += "  </testsuite>\n";
    xml += "</testsuites>\n";
    return xml;
}
