/*
 * Loads a component, runs eight groups of checks on it and reports the results as text lines or
 * one JSON document, with an optional JUnit file. What the checks share is gathered first in a
 * Subject: the parameters, the channel pairs to run, the usual channel count and the time of the
 * first open. The groups then run in a fixed order, and Report keeps the outcome and duration of
 * each check handed to its run method. The summary, the JSON, the JUnit file and the exit status
 * are all worked out from those kept results.
 */
#include "validate.hpp"

#include "../audio_file.hpp"
#include "../json.hpp"
#include "../safe_file.hpp"
#include "../status.hpp"
#include "../text_format.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iomanip>
#include <optional>

namespace qelt_host {
namespace {

// Every (in, out) pair the component's channel list allows; wildcards span 1 to 64 channels.
std::vector<std::pair<UInt32, UInt32>> configurations_of(const Unit& unit) {
    std::vector<AUChannelInfo> infos = unit.channel_infos();
    // No list at all: hosts assume as many outputs as inputs, any count.
    if (infos.empty()) infos.push_back({-1, -1});
    // Kept in the order of the component's own list, since run_validate falls back on the first
    // pair.
    std::vector<std::pair<UInt32, UInt32>> result;
    // Overlapping entries are common: {2, 2} followed by {-1, -1} would otherwise give 2->2 twice,
    // and that pair would be run twice.
    const auto add = [&](UInt32 in, UInt32 out) {
        if (std::find(result.begin(), result.end(), std::pair{in, out}) == result.end())
            result.emplace_back(in, out);
    };
    // An entry with a zero and no value below -1, such as {0, 0} or {0, -1}, matches no branch and
    // adds nothing. A list made only of such entries leaves the result empty, so callers must cope
    // with that.
    for (const AUChannelInfo& info : infos) {
        const SInt16 in = info.inChannels;
        const SInt16 out = info.outChannels;
        // Two wildcards of -1 mean equal counts, so this gives 1->1 to 64->64 and not every
        // combination.
        if (in == -1 && out == -1) {
            for (UInt32 n = 1; n <= 64; ++n)
                add(n, n);
        } else if (in > 0 && out > 0) {
            // A pair stated outright is taken as it is; the limit of 64 applies to the expanded
            // entries alone.
            add(static_cast<UInt32>(in), static_cast<UInt32>(out));
        } else if (in > 0 && out == -1) {
            for (UInt32 n = 1; n <= 64; ++n)
                add(static_cast<UInt32>(in), n);
        } else if (in == -1 && out > 0) {
            for (UInt32 n = 1; n <= 64; ++n)
                add(n, static_cast<UInt32>(out));
        } else if (in < -1 || out < -1) {
            // The lower of the two values has the larger magnitude: {-8, -8} gives a top of 8 and
            // the pairs 1->1 to 8->8. The negation is done in int, so even the lowest SInt16 does
            // not overflow.
            const auto top = static_cast<UInt32>(-std::min(in, out));
            for (UInt32 n = 1; n <= std::min<UInt32>(top, 64); ++n)
                add(n, n);
        }
    }
    return result;
}

} // namespace

// With six findings the text holds the first four, parted by semicolons, and ends in "; and 2
// more". The figure passed in is dropped on failure, so callers can build it without knowing the
// result.
Outcome Findings::outcome(std::string figure) const {
    if (items_.empty()) return {true, std::move(figure)};
    constexpr std::size_t kShown = 4;
    // The smaller of the two counts keeps the end iterator inside the vector when there are fewer
    // than four findings.
    std::string text =
        joined({items_.begin(),
                items_.begin() + static_cast<std::ptrdiff_t>(std::min(items_.size(), kShown))},
               "; ");
    if (items_.size() > kShown) text += "; and " + std::to_string(items_.size() - kShown) + " more";
    return {false, text};
}

void Report::run(const std::string& name, const std::function<Outcome()>& check) {
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    try {
        outcome = check();
    } catch (const std::exception& e) {
        // A throwing check is recorded like any other failure, so the checks after it still run.
        outcome = {false, e.what()};
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Stored before the quiet test, because the JSON and JUnit reports are built from these
    // results even when no line is printed.
    results_.push_back({name, outcome, seconds});
    if (quiet_) return;
    // The width holds for the name alone, but left alignment would stay set on the caller's
    // stream, hence the return to right at the end. A name longer than 68 characters is printed
    // whole and pushes its figure along.
    out_ << (outcome.ok ? "pass  " : "FAIL  ") << std::left << std::setw(68) << name << " "
         << outcome.figure << std::right << "\n";
    // Shows each line before the next check starts, which matters when that check is slow or ends
    // the process.
    out_.flush();
}

int Report::failures() const noexcept {
    return static_cast<int>(std::count_if(results_.begin(), results_.end(),
                                          [](const CheckResult& r) { return !r.outcome.ok; }));
}

std::vector<Parameter> Subject::writable() const {
    std::vector<Parameter> result;
    for (const Parameter& p : parameters)
        if (!p.is_meter()) result.push_back(p);
    return result;
}

namespace {

// Works in a single pass over the input, so the ampersand of an entity just added is not escaped
// again. Quotes are covered too, because the result is also used inside attribute values.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // XML 1.0 has no place for other control characters.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') break;
            // Bytes from 0x80 up arrive here unchanged, which keeps UTF-8 sequences whole.
            out += c;
        }
    }
    return out;
}

void write_junit(ReplacingFile& out, const std::string& suite, const Report& report,
                 double seconds) {
    // The error count is fixed at 0 because Report turns an exception into a failed check, which
    // is counted among the failures.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"" +
        std::to_string(report.checks()) + "\" failures=\"" + std::to_string(report.failures()) +
        "\" time=\"" + fixed(seconds, 3) + "\">\n  <testsuite name=\"" + xml_escaped(suite) +
        "\" tests=\"" + std::to_string(report.checks()) + "\" failures=\"" +
        std::to_string(report.failures()) + "\" errors=\"0\" time=\"" + fixed(seconds, 3) + "\">\n";
    for (const CheckResult& r : report.results()) {
        xml += "    <testcase classname=\"qelt-host.validate\" name=\"" + xml_escaped(r.name) +
               "\" time=\"" + fixed(r.seconds, 3) + "\"";
        if (r.outcome.ok) {
            xml += "/>\n";
        } else {
            // The figure goes into both the attribute and the element's text; for a passing check
            // it is left out of the XML.
            xml += ">\n      <failure message=\"" + xml_escaped(r.outcome.figure) + "\">" +
                   xml_escaped(r.outcome.figure) + "</failure>\n    </testcase>\n";
        }
    }
    xml += "  </testsuite>\n</testsuites>\n";
    out.write(xml.data(), xml.size());
    out.commit();
}

} // namespace

int run_validate(const std::filesystem::path& path, std::ostream& out,
                 const ValidateOptions& options) {
    // "-" stands for standard output everywhere else, where the report already goes: the XML
    // would be mixed into it, and a file named "-" is what nobody asks for.
    if (is_pipe(options.junit))
        throw UsageError("--junit -: the report goes to standard output already; give the JUnit "
                         "report a file (--json makes the report itself machine-readable)");
    const LoadedComponent component = load_component(path);
    // A report that cannot be written is refused before the checks take their time.
    std::optional<ReplacingFile> junit;
    if (!options.junit.empty()) junit.emplace(options.junit);
    // Cold: the first instance of the process, before anything has touched the component.
    const auto cold = std::chrono::steady_clock::now();
    { const Unit first(component.component); }
    const double cold_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cold).count();
    // This second instance supplies the parameters and channel pairs and stays open until the
    // function returns, alongside whatever instances the checks open.
    const Unit probe(component.component);
    Subject subject{component, probe.parameters(), configurations_of(probe), 2, cold_ms};
    const auto& configs = subject.configurations;
    // Stereo is the default when 2->2 is among the pairs. Otherwise the first pair decides: a list
    // of {1, -1} starts with 1->1, so the count becomes 1. With no pairs at all it stays 2.
    if (std::find(configs.begin(), configs.end(), std::pair<UInt32, UInt32>{2, 2}) ==
            configs.end() &&
        !configs.empty())
        subject.channels = configs.front().second;

    if (!options.json)
        out << "validating " << component.entry.name << " (" << path.string() << ")\n";
    Report report(out, options.json);
    const auto started = std::chrono::steady_clock::now();
    check_lifecycle(subject, report);
    check_properties(subject, report);
    check_formats(subject, report);
    check_signals(subject, report);
    check_parameters(subject, report);
    check_state(subject, report);
    check_host_cases(subject, report);
    check_realtime(subject, report);
    // Covers the check groups alone; loading the component and the cold open are not in this time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (junit) write_junit(*junit, component.entry.name, report, seconds);
    if (options.json) {
        std::vector<std::string> checks;
        for (const CheckResult& r : report.results())
            checks.push_back(JsonObject()
                                 .add("check", r.name)
                                 .add("passed", r.outcome.ok)
                                 .add("detail", r.outcome.figure)
                                 .add("seconds", r.seconds)
                                 .str());
        // The entries of the checks array are already serialized objects, so the array is added
        // raw and not as a string.
        out << JsonObject()
                   .add("component", component.entry.name)
                   .add("path", path.string())
                   .add("passed", report.failures() == 0)
                   .add("checks_run", report.checks())
                   .add("failures", report.failures())
                   .add("seconds", seconds)
                   .add_raw("checks", json_array(checks))
                   .str()
            << "\n";
        return report.failures() == 0 ? 0 : 1;
    }
    out << "\n"
        << (report.failures() == 0 ? "validate: passed, " : "validate: FAILED, ")
        << report.checks() - report.failures() << " of " << report.checks() << " checks passed ("
        << fixed(seconds, 1) << " s)\n";
    return report.failures() == 0 ? 0 : 1;
}

} // namespace qelt_host
