/*
 * Turns a run's input into one JSON text, indented by two spaces a level. JsonRunReport builds the
 * outer object and calls a helper for each larger section; the helpers build objects with
 * JsonObject and lists with JsonArray, and return finished JSON that the parent takes in through
 * Raw. Nested text is inserted as it is, so each object and list is told beforehand the indent of
 * the place where it will stand. Missing values, such as an image that could not be read or the
 * exit code of a process not seen to exit, are written as null, so the member stays.
 */
#include "report/run_report.h"

#include "options/option_table.h"
#include "outcome/return_code.h"
#include "report/report_text.h"
#include "version.h"

#include <cstdint>
#include <string>

namespace {

// Builds one JSON object member after the other, with the commas between.
class JsonObject {
public:
    explicit JsonObject(int indent) : indent_(indent) {}

    // Takes the value as finished JSON and neither checks nor escapes it or the name, so free text
    // has to go through Text. The first call also opens the brace; later ones put the comma before
    // the new member.
    JsonObject& Raw(const char* name, const std::string& json)
    {
        text_ += first_ ? "{\n" : ",\n";
        first_ = false;
        text_.append(static_cast<std::size_t>(indent_ + 2), ' ');
        text_ += '"';
        text_ += name;
        text_ += "\": ";
        text_ += json;
        return *this;
    }
    JsonObject& Text(const char* name, const std::wstring& value) { return Raw(name, JsonString(value)); }
    // Null for an empty text: a value that could not be read.
    JsonObject& TextOrNull(const char* name, const std::wstring& value)
    {
        return Raw(name, value.empty() ? "null" : JsonString(value));
    }
    // 64 bits hold every DWORD as a positive number: 0xC0000005 is written as 3221225477.
    JsonObject& Number(const char* name, std::int64_t value) { return Raw(name, std::to_string(value)); }
    JsonObject& Flag(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }

    // Leaves the object's own text unchanged. The closing brace gets the object's indent, but the
    // opening one gets none, as it follows a member's name or the indent that JsonArray wrote.
    std::string Close()
    {
        if (first_) return "{}";
        std::string closed = text_;
        closed += '\n';
        closed.append(static_cast<std::size_t>(indent_), ' ');
        closed += '}';
        return closed;
    }

private:
    int indent_;
    bool first_ = true;
    std::string text_;
};

// A text of ASCII characters that need no escape, as a JSON string.
std::string Quoted(const std::string& ascii)
{
    std::string text;
    text += '"';
    text += ascii;
    text += '"';
    return text;
}

// Items must be built with an indent of indent + 2: with 2 here, their first lines get 4 spaces,
// which matches the JsonObject item(4) of the callers.
std::string JsonArray(const std::vector<std::string>& items, int indent)
{
    if (items.empty()) return "[]";
    std::string text = "[\n";
    for (std::size_t index = 0; index < items.size(); ++index) {
        text.append(static_cast<std::size_t>(indent + 2), ' ');
        text += items[index];
        text += index + 1 < items.size() ? ",\n" : "\n";
    }
    text.append(static_cast<std::size_t>(indent), ' ');
    text += ']';
    return text;
}

// The options as the run read them, by the names the command line uses; the
// internal ones, and the shutdown token the supervisor hands its copy, left out.
std::string OptionsJson(const ProgramOptions& settings)
{
    JsonObject options(2);
    for (const OptionSpec& option : OptionTable) {
        const std::wstring name = option.name;
        if (name == L"help" || name == L"version" || name == L"shutdownevent") continue;
        const std::string key = Utf8(name);
        const OptionField& field = option.field;
        // The kind selects which of the field's pointers to member is read from the settings.
        switch (field.kind) {
        case OptionKind::Switch:
        case OptionKind::Boolean:
            options.Flag(key.c_str(), settings.*field.flag);
            break;
        case OptionKind::Text:
        case OptionKind::Pattern:
        case OptionKind::Report:
            options.Text(key.c_str(), settings.*field.text);
            break;
        case OptionKind::Seconds:
            options.Number(key.c_str(), settings.*field.number);
            break;
        case OptionKind::Number: {
            // The placement's bits are signed; one not given is null.
            const std::uint32_t value = settings.*field.number;
            if (value == kPlacementNotGiven) {
                options.Raw(key.c_str(), "null");
            } else {
                // Without the cast, 0xFFFFFFF6 would appear as 4294967286 instead of -10.
                options.Number(key.c_str(), static_cast<std::int32_t>(value));
            }
            break;
        }
        // Handle options get no member at all, not even a null one.
        case OptionKind::Handle:
            break;
        }
    }
    return options.Close();
}

std::string ProcessesJson(const RunReportInput& input)
{
    std::vector<std::string> items;
    for (const RecordedProcess& process : input.record.processes) {
        // An exit code and ended_by_run can both be set: a process that the run ended still gets
        // its code when its exit was told afterwards.
        JsonObject item(4);
        item.Number("id", process.processId)
            .Number("parent_id", process.parentProcessId)
            .TextOrNull("image", process.imagePath)
            .Number("started_ms", process.startedMs)
            .Raw("ended_ms", process.exited ? std::to_string(process.endedMs) : "null")
            .Raw("exit_code", process.exited ? std::to_string(process.exitCode) : "null")
            .Flag("ended_by_run", process.endedByRun)
            .Flag("target", process.processId == input.record.targetProcessId);
        items.push_back(item.Close());
    }
    return JsonArray(items, 2);
}

std::string TargetJson(const RunReportInput& input)
{
    JsonObject target(2);
    const DWORD id = input.record.targetProcessId;
    // A program the run ended has no exit code of its own: it has the run's.
    bool endedByRun = false;
    // There is no early exit from the loop: when an id was used twice, the latest entry decides.
    for (const RecordedProcess& process : input.record.processes) {
        if (process.processId == id) endedByRun = process.endedByRun;
    }
    const bool ownExit = input.targetExited && !endedByRun;
    target.Raw("process_id", id != 0 ? std::to_string(id) : "null")
        .Raw("exit_code", ownExit ? std::to_string(input.targetExitCode) : "null");
    return target.Close();
}

// Holds at most one item, the recorded crash. It is listed even when another ending won, and its
// decided flag is then false.
std::string ExceptionsJson(const RunReportInput& input)
{
    std::vector<std::string> items;
    if (input.crashed) {
        const CrashSite& site = input.crash;
        // Eight digits are enough up to 0xFFFFFFFF: 0x00401000 gets 8, 0x7FF612340000 gets 16.
        const int addressDigits = site.address > 0xFFFFFFFFu ? 16 : 8;
        JsonObject item(4);
        item.Number("code", site.code)
            .Raw("code_hex", Quoted(HexText(site.code, 8)))
            .TextOrNull("name", site.codeName)
            .Number("process_id", site.processId)
            .Number("thread_id", site.threadId)
            .TextOrNull("image", site.image)
            .Raw("address", Quoted(HexText(site.address, addressDigits)))
            .TextOrNull("module", site.module)
            .Raw("offset", site.module.empty() ? "null" : Quoted(HexText(site.offset, 1)))
            .Text("chance", site.lastChance ? L"last" : L"first")
            .Flag("decided", input.decided && input.ending == DecidedEnding::Crash);
        items.push_back(item.Close());
    }
    return JsonArray(items, 2);
}

// How a close request ended, in the report's words.
const wchar_t* CloseResult(const RunReportInput& input)
{
    // A null pointer means that no request was made; MatchJson turns it into a JSON null.
    if (!input.closeRequested) return nullptr;
    if (!input.decided) return L"run_ended_otherwise";
    switch (input.ending) {
    case DecidedEnding::TreeEndedWithMatch: return L"closed";
    case DecidedEnding::GraceExpired: return L"not_closed_within_grace";
    case DecidedEnding::TimeoutAfterCloseRequest: return L"timed_out";
    // A crash or an interrupt, for instance, decided the run before the close could.
    default: return L"run_ended_otherwise";
    }
}

std::string MatchJson(const RunReportInput& input)
{
    const RecordedMatch& match = input.record.match;
    if (!match.matched) return "null";
    JsonObject item(2);
    const wchar_t* closeResult = CloseResult(input);
    item.Text("title", match.title)
        .Text("class", match.windowClass)
        .Number("process_id", match.processId)
        .Number("at_ms", match.atMs)
        .Flag("moved", input.windowPlaced)
        .Flag("close_requested", input.closeRequested)
        .Raw("close_result", closeResult != nullptr ? JsonString(closeResult) : "null");
    return item.Close();
}

std::string FilesJson(const RunReportInput& input)
{
    std::vector<std::string> items;
    for (const RecordedFile& file : input.record.files) {
        JsonObject item(4);
        // A file has three states here: a written one gives its bytes and a null failure, a failed
        // one gives null bytes and the reason, and one begun but never completed gives null bytes
        // and "not finished".
        item.Text("kind", file.kind)
            .Text("path", file.path)
            .Flag("written", file.written)
            .Raw("bytes", file.written ? std::to_string(file.bytes) : "null")
            .TextOrNull("failure", file.written ? std::wstring() : file.failure.empty() ? L"not finished" : file.failure);
        items.push_back(item.Close());
    }
    return JsonArray(items, 2);
}

}  // namespace

std::string JsonRunReport(const RunReportInput& input)
{
    const int code = input.code;
    // Guards the index into ReturnCodeMessages: a code below 0, or from ReturnCodeCount up, gets a
    // null message.
    const bool inTable = code >= 0 && code < ReturnCodeCount;
    JsonObject outcome(2);
    // The cast shows a negative code as its unsigned value: -1 becomes 4294967295.
    outcome.Number("code", static_cast<std::uint32_t>(code))
        .Text("name", OutcomeName(code))
        .TextOrNull("message", inTable ? ReturnCodeMessages[code] : L"")
        .TextOrNull("line", input.line);

    JsonObject tool(2);
    tool.Text("name", L"Quorvane").Text("version", QUORVANE_VERSION_TEXT);

    // The tool and outcome objects are complete by now, as Close returns a copy of their text and
    // members added later would be lost. input.settings must not be null, since it is dereferenced
    // for the options.
    JsonObject report(0);
    report.Number("schema_version", kReportSchemaVersion)
        .Raw("tool", tool.Close())
        .Raw("outcome", outcome.Close())
        .Raw("started_at", Quoted(IsoUtcTime(input.record.startedAt)))
        .Raw("ended_at", Quoted(IsoUtcTime(input.endedAt)))
        .Number("duration_ms", MillisecondsBetween(input.record.startedAt, input.endedAt))
        .Raw("options", OptionsJson(*input.settings))
        .Raw("processes", ProcessesJson(input))
        .Raw("target", TargetJson(input))
        .Raw("exceptions", ExceptionsJson(input))
        .Raw("match", MatchJson(input))
        .Raw("files", FilesJson(input));
    return report.Close() + "\n";
}
