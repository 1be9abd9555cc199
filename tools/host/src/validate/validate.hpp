// The validate command: checks a component the way a strict host does, one line per check.
#pragma once

#include "../component.hpp"
#include "../unit.hpp"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qelt_host {

// What one check found: whether it holds, and the figure that shows it.
struct Outcome {
    bool ok = false;
    std::string figure;
};

// Collects what went wrong inside one check.
class Findings {
public:
    void add(std::string what) { items_.push_back(std::move(what)); }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
    // Passes with `figure`, or fails listing the first few findings.
    [[nodiscard]] Outcome outcome(std::string figure) const;

private:
    std::vector<std::string> items_;
};

// One check's result as reported.
struct CheckResult {
    std::string name;
    Outcome outcome;
    double seconds = 0.0;
};

// Prints one line per check (none with `quiet`, for --json) and keeps every result.
class Report {
public:
    explicit Report(std::ostream& out, bool quiet = false) : out_(out), quiet_(quiet) {}
    // Runs a check; an exception from it is a failure with its message as the figure.
    void run(const std::string& name, const std::function<Outcome()>& check);
    [[nodiscard]] int checks() const noexcept { return static_cast<int>(results_.size()); }
    [[nodiscard]] int failures() const noexcept;
    [[nodiscard]] const std::vector<CheckResult>& results() const noexcept { return results_; }

private:
    std::ostream& out_;
    bool quiet_;
    std::vector<CheckResult> results_;
};

// What every check group needs to know about the component under test.
struct Subject {
    const LoadedComponent& component;
    std::vector<Parameter> parameters;                     // as a fresh instance describes them
    std::vector<std::pair<UInt32, UInt32>> configurations; // (in, out) channel counts to run
    UInt32 channels = 2;                                   // the count most checks run with
    double cold_open_ms = 0.0; // the process's first instance, opened and closed

    [[nodiscard]] std::vector<Parameter> writable() const;
};

void check_lifecycle(const Subject& subject, Report& report);
void check_properties(const Subject& subject, Report& report);
void check_formats(const Subject& subject, Report& report);
void check_signals(const Subject& subject, Report& report);
void check_parameters(const Subject& subject, Report& report);
void check_state(const Subject& subject, Report& report);
void check_host_cases(const Subject& subject, Report& report);
void check_realtime(const Subject& subject, Report& report);

struct ValidateOptions {
    bool json = false; // one JSON document on `out` in place of the lines
    std::string junit; // a JUnit XML report is written here when not empty
};

// Exit status: 0 when every check passes.
int run_validate(const std::filesystem::path& component, std::ostream& out,
                 const ValidateOptions& options = {});

} // namespace qelt_host
