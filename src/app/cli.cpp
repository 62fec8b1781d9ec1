/*
 * Parses the command line through a table of flags whose setters write straight into the result.
 * ParseCommandLine splits each argument into a name and an optional value, looks the name up and
 * calls the setter. A help request or an error instead fills in the exit code and the usage text,
 * which UsageText builds from the same table, so a new flag needs only one entry.
 */
#include "app/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

namespace app {

namespace {

// The boolean field decides which setter is called; the other stays empty, and calling an empty
// std::function throws.
struct Flag {
  std::string name;
  std::string kind;  // shown after the name in the listing; empty for boolean options
  std::string help;
  bool boolean = false;
  std::function<void(const std::string&)> set;  // text options
  std::function<void(bool)> set_bool;           // boolean options
};

// The setters keep references to o and version, so both must outlive the returned table.
std::vector<Flag> Flags(Options& o, bool& version) {
  return {
      {"config",
       "string",
       "path to updater config JSON",
       false,
       [&](const std::string& v) { o.ConfigPath = v; },
       {}},
      {"data-dir",
       "string",
       "override application data directory",
       false,
       [&](const std::string& v) { o.DataDir = v; },
       {}},
      {"channel", "string", "update channel", false, [&](const std::string& v) { o.Channel = v; }, {}},
      {"no-launch",
       "",
       "update only, do not launch Java launcher",
       true,
       {},
       [&](bool v) { o.NoLaunch = v; }},
      {"print-paths", "", "print resolved local paths and exit", true, {}, [&](bool v) { o.PrintPaths = v; }},
      {"launcher-arg",
       "value",
       "extra argument passed to launcher; can be repeated",
       false,
       [&](const std::string& v) { o.LauncherArgs.push_back(v); },
       {}},
      {"version", "", "print version and exit", true, {}, [&](bool v) { version = v; }},
  };
}

// The truth values that Go's strconv.ParseBool accepts.
std::optional<bool> ParseBool(std::string_view s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return false;
  return std::nullopt;
}

}  // namespace

std::string UsageText(const std::string& program) {
  Options o;
  bool v = false;
  auto flags = Flags(o, v);
  std::sort(flags.begin(), flags.end(), [](const Flag& a, const Flag& b) { return a.name < b.name; });
  std::string out = fmt::format("Usage of {}:\n", program);
  for (const Flag& f : flags) {
    out += "  -" + f.name;
    if (!f.kind.empty()) out += " " + f.kind;
    out += "\n    \t" + f.help + "\n";
  }
  return out;
}

CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args) {
  CommandLine cl;
  auto flags = Flags(cl.options, cl.version);
  // Returns a copy of cl that still holds the options set before the error; callers must look at
  // exit first.
  auto failf = [&](std::string message) {
    cl.exit = true;
    cl.exit_code = 2;
    cl.diagnostics = message + "\n" + UsageText(program);
    return cl;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" or an empty argument also ends the options; what follows is ignored without an
    // error.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" ends the options
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failf("bad flag syntax: " + s);

    std::optional<std::string> value;
    // Splits at the first "=" only: "-launcher-arg=-Dk=v" passes on "-Dk=v". An empty value, as in
    // "-channel=", still counts as given.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = std::find_if(flags.begin(), flags.end(), [&](const Flag& f) { return f.name == name; });
    if (it == flags.end()) {
      if (name == "help" || name == "h") {
        cl.exit = true;
        cl.exit_code = 0;
        cl.diagnostics = UsageText(program);
        return cl;
      }
      return failf("flag provided but not defined: -" + name);
    }
    if (it->boolean) {
      // A boolean flag never takes the next argument: "-no-launch false" sets it to true, and
      // parsing then stops at "false".
      std::optional<bool> b = value ? ParseBool(*value) : std::optional<bool>(true);
      if (!b) return failf(fmt::format("invalid boolean flag {}: parse error", name));
      it->set_bool(*b);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failf("flag needs an argument: -" + name);
      // Taken even when it starts with a dash: "-channel -no-launch" sets the channel to
      // "-no-launch".
      value = args[++i];
    }
    it->set(*value);
  }
  return cl;
}

}  // namespace app
