/*
 * Turns the argument list into a CommandLine and holds the help text. ParseCommandLine picks the
 * command from the first word and builds a map from option name to Setter for it; parseOptions
 * then walks the arguments and calls the setter that stores each value. The setters hold
 * references to fields of the CommandLine being filled, so it must stay in place until parsing
 * ends. A missing required option is no error at this stage; for publishing, plan reports it
 * later.
 */
#include "options.h"

#include <functional>
#include <map>

#include "base/decimal.h"
#include "base/strings.h"

namespace publish {

// Kept by hand beside the setter maps: an option added there shows up under -h only when it is
// added here too. The raw string ends at the first closing parenthesis followed by a double quote,
// so that pair must not occur inside the text.
const char* const kUsage = R"(Usage: quellmarch-publish -out DIR -version VERSION -launcher-jar FILE
                          [-runtime-dir DIR | -runtime-archive FILE] [-runtime OS/ARCH=PATH]...
                          [options]
       quellmarch-publish keygen -out DIR
       quellmarch-publish root -version N -threshold T -key PUB.json... -sign-key KEY.pem...
                          [-out DIR]

Writes a ready update mirror into DIR: the Java runtime, the launcher jar and the update
document "tovik-updater.json" that names both with their sizes and SHA-256 digests. Serve
DIR as a mirror base URL. Files are replaced atomically and the document is written last,
so a mirror that is being served never names a file it does not hold yet.

Document:
  -out DIR                mirror directory to write (created when missing)
  -channel NAME           update channel (default: stable)
  -version TEXT           launcher version (required)
  -sequence N             publication number; larger is newer (default: one more than the
                          document already in DIR, or 1). A number lower than the one
                          already published is refused.
  -valid-until TIME       RFC 3339 time after which updaters refuse the document
  -base-url URL           mirror base URL written into the document; repeatable

Launcher:
  -launcher-jar FILE      the launcher jar (required); published as launcher/<version>/<name>
  -launcher-name NAME     its file name in the mirror and on the player's disk
                          (default: the jar's file name)

Java runtimes (none named: the runtimes of the document already in DIR are kept as they are;
named ones replace those of their platforms, the others are kept):
  -runtime OS/ARCH=PATH   a runtime directory or archive for one platform; repeatable, one
                          runtime per platform (linux/386, linux/amd64, linux/arm64)
  -runtime-dir DIR        a runtime directory holding bin/java: jlink output, a vendor JDK or
                          JRE. Links inside it become copies of what they point to; a link
                          that leaves it is refused
  -runtime-archive FILE   a runtime archive (.tar.gz, .tgz or .zip), unpacked by the updater's
                          own extraction (what it refuses is refused here), links made copies
  -runtime-format FORMAT  "tar.gz" (default), one archive runtimes/<id>/<id>.tar.gz, "zip"
                          (default for a zip), runtimes/<id>/<id>.zip, or "tree", every file
                          under runtimes/<id>/tree/ with its listing runtimes/<id>/tree/tree.json.
                          The same content always gives the same bytes (times from
                          SOURCE_DATE_EPOCH, else the newest file's)
  -runtime-version TEXT   runtime version (default: JAVA_VERSION of its release file)
  -runtime-id ID          runtime identifier (default: java-<runtime version>-<8 hex digits of
                          a digest of its content>, so a changed runtime gets a new one). An ID
                          the published document names for other content is refused
  -runtime-vendor TEXT    runtime vendor, shown in the updater's log
  -target-dir DIR         the runtime's directory on the player's disk, below the runtimes
                          directory (default: the runtime identifier). Updaters keep a
                          runtime directory that already holds its java program, so a
                          changed runtime needs a new identifier or target directory.
  -root-dir DIR           the runtime root inside an archive (default: the directory holding
                          bin/java that updaters find); for a directory with bin/java on top,
                          the directory it is packed or listed below
  -platform OS/ARCH       platform a -runtime-dir or -runtime-archive is offered for
                          (default: the one its bin/java is built for); one that contradicts
                          bin/java or that no updater selects is refused
  -runtime-id, -target-dir, -runtime-version and -root-dir name one runtime only.

  -dry-run                check everything and print what would be published; write nothing

Signing:
  -sign-key FILE          private key (PEM, from keygen) that signs the document; its
                          signatures go to tovik-updater.json.sig, written after the
                          document; repeatable. When DIR holds root/1.json, root/2.json, ...
                          the document must be signed, and the signatures must satisfy the
                          newest of those roots.

  -h, -help               show this text

Commands:
  keygen -out DIR         writes a new Ed25519 signing key into DIR: key-<id>.pem, the
                          private key (mode 0600; keep it offline, never on a mirror), and
                          key-<id>.json, its public key record for -key and for the
                          updater's "trusted_root"
  root                    writes root/N.json, the publisher's root of trust version N, and
                          its root/N.json.sig into the mirror directory:
    -out DIR              the mirror directory (default: the current directory)
    -version N            the root's version: 1 for the first, one more for each rotation
    -threshold T          how many of its keys must sign a document or the next root
    -key PUB.json         a public key record of the root; repeatable
    -sign-key FILE        a private key that signs root N; repeatable. Updaters accept
                          root N only when it is signed by the threshold of root N-1's keys
                          and of its own keys; when DIR holds root/N-1.json both are checked
                          before anything is written.

After publishing it prints the sequence, version, channel, valid_until, each runtime's
platform, identifier, form, size and digest, and the launcher's size and digest.

Exit status: 0 when the files were written, 1 when publishing failed, 2 for a usage error.
)";

namespace {

// The name comes without its dash and serves the error only, as in: invalid -sequence value "x".
base::Result<int64_t> parseInt64(const std::string& name, const std::string& text) {
  auto value = base::ParseDecimal<int64_t>(text);
  if (!value) return base::Fail(base::Errorf("invalid -{} value {}", name, base::Quote(text)));
  return *value;
}

// Needs exactly one slash with text on both sides: "linux/amd64" gives linux and amd64, while
// "linux", "/amd64", "linux/" and "linux/arm/7" are refused. Whether updaters select the pair is
// checked later, by RequireSelectable.
base::Result<Platform> parsePlatform(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() ||
      text.find('/', slash + 1) != std::string::npos) {
    return base::Fail(base::Errorf("invalid -platform value {}", base::Quote(text)));
  }
  return Platform{text.substr(0, slash), text.substr(slash + 1)};
}

}  // namespace

namespace {

using Setter = std::function<base::Result<void>(const std::string&, const std::string&)>;
using Setters = std::map<std::string, Setter>;

// A repeated option overwrites the field, so the last value wins, whereas list keeps them all. The
// returned Setter refers to field and must not outlive it.
Setter text(std::string& field) {
  return [&field](const std::string&, const std::string& v) -> base::Result<void> {
    field = v;
    return {};
  };
}

Setter list(std::vector<std::string>& field) {
  return [&field](const std::string&, const std::string& v) -> base::Result<void> {
    field.push_back(v);
    return {};
  };
}

// A value that does not parse returns before the assignment, so the field keeps what it had. An
// option that is not given leaves it empty, which callers can tell from 0.
Setter number(std::optional<int64_t>& field) {
  return [&field](const std::string& name, const std::string& v) -> base::Result<void> {
    field = TRY(parseInt64(name, v));
    return {};
  };
}

// Maps names without dashes to fields of o. Text values are stored as given; plan checks them
// later and works out what an empty one stands for.
Setters publishSetters(PublishOptions& o) {
  return {
      {"out", text(o.OutDir)},
      {"channel", text(o.Channel)},
      {"version", text(o.Version)},
      {"sequence", number(o.Sequence)},
      {"valid-until", text(o.ValidUntil)},
      {"base-url", list(o.BaseURLs)},
      {"launcher-jar", text(o.LauncherJar)},
      {"launcher-name", text(o.LauncherName)},
      {"runtime-dir", text(o.RuntimeDir)},
      {"runtime-archive", text(o.RuntimeArchive)},
      {"runtime-format", text(o.RuntimeFormat)},
      {"runtime-id", text(o.RuntimeID)},
      {"runtime-version", text(o.RuntimeVersion)},
      {"runtime-vendor", text(o.RuntimeVendor)},
      {"target-dir", text(o.TargetDir)},
      {"root-dir", text(o.RootDir)},
      {"platform",
       [&o](const std::string&, const std::string& v) -> base::Result<void> {
         // Appends, so -platform may be repeated to offer one runtime for several platforms.
         o.Platforms.push_back(TRY(parsePlatform(v)));
         return {};
       }},
      {"runtime",
       [&o](const std::string&, const std::string& v) -> base::Result<void> {
         // Splits at the first equals sign, so the path may contain more of them:
         // "linux/amd64=/opt/a=b" gives the path "/opt/a=b".
         auto eq = v.find('=');
         if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
           return base::Fail(base::Errorf(
               "invalid -runtime value {} (want PLATFORM=PATH, such as linux/amd64=jre)", base::Quote(v)));
         // The error of parsePlatform speaks of -platform, so it is dropped for one that shows the
         // form of -runtime.
         auto platform = parsePlatform(v.substr(0, eq));
         if (!platform)
           return base::Fail(base::Errorf(
               "invalid -runtime value {} (want PLATFORM=PATH, such as linux/amd64=jre)", base::Quote(v)));
         o.Runtimes.push_back(RuntimeSource{*platform, v.substr(eq + 1)});
         return {};
       }},
      {"sign-key", list(o.SignKeys)},
  };
}

// Reads args from first on: -h anywhere sets help, a name of flags sets its flag, every other
// argument is an option of valued.
base::Result<void> parseOptions(const std::vector<std::string>& args, size_t first, const Setters& valued,
                                bool& help, const std::map<std::string, bool*>& flags = {}) {
  // The index also moves inside the loop, when an option takes its value from the next argument.
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone dash and an empty argument count as unexpected too.
    if (arg.size() < 2 || arg[0] != '-') {
      return base::Fail(base::Errorf("unexpected argument {}", base::Quote(arg)));
    }
    // Strips one dash or two, so "-out" and "--out" both give "out".
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // Cuts at the first equals sign: "-out=a=b" gives the name "out" and the value "a=b". With
    // "-out=" the value is present but empty, so the next argument is not consumed.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Parsing goes on after -h, so an unknown option behind it is still an error.
    if (name == "h" || name == "help") {
      help = true;
      continue;
    }
    // A flag takes no value: "-dry-run=true" falls through to the valued options and fails there
    // as unknown.
    if (auto flag = flags.find(name); flag != flags.end() && !value) {
      *flag->second = true;
      continue;
    }
    auto it = valued.find(name);
    if (it == valued.end()) return base::Fail(base::Errorf("unknown option -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return base::Fail(base::Errorf("option -{} needs a value", name));
      // Takes the next argument as it stands, even one that starts with a dash, and skips it in
      // the loop.
      value = args[++i];
    }
    // The first setter that fails ends the parsing, and its error is what the user sees; later
    // arguments are not looked at.
    TRY(it->second(name, *value));
  }
  return {};
}

}  // namespace

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // The command word counts only as the first argument; further on it is an unexpected argument,
  // unless an option takes it as its value. No arguments at all select publishing with its
  // defaults.
  const std::string first = args.empty() ? "" : args[0];
  if (first == "keygen") {
    cl.command = Command::Keygen;
    TRY(parseOptions(args, 1, {{"out", text(cl.keygen.OutDir)}}, cl.help));
  } else if (first == "root") {
    cl.command = Command::Root;
    RootOptions& r = cl.root;
    // Here -version is a whole number, while publishing takes it as free text.
    TRY(parseOptions(args, 1,
                     {{"out", text(r.OutDir)},
                      {"version", number(r.Version)},
                      {"threshold", number(r.Threshold)},
                      {"key", list(r.Keys)},
                      {"sign-key", list(r.SignKeys)}},
                     cl.help));
  } else {
    // Starts at argument 0, as no command word was consumed. Only this command has -dry-run; for
    // the other two it is an unknown option.
    TRY(parseOptions(args, 0, publishSetters(cl.options), cl.help, {{"dry-run", &cl.options.DryRun}}));
  }
  return cl;
}

}  // namespace publish
