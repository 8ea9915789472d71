/*
 * Turns the command line parser's exceptions, and whatever ends a subcommand, into short messages
 * that name the option and the values it takes. The parser's exception carries only a kind and a
 * text, so the option is cut out of the text, its value is looked up again in argv, and the
 * allowed values come from a table keyed by long option names. Errors of subcommands take a
 * shorter way: they are written to the error stream directly and become an exit status. The
 * wording therefore depends on how CLI11 phrases its messages; a text that does not fit the
 * expected pattern is mostly passed on as it is.
 */
#include "app/option_errors.hpp"

#include <exception>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/budget_command.hpp"
#include "support/error.hpp"
#include "support/exit_status.hpp"
#include "support/strings.hpp"

namespace zeplix {

namespace {

std::string shown(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// What each option with a limited set of values allows.
const std::map<std::string, std::string>& allowed() {
  // Built once, at the first call. The keys are long names, so a short name must pass through
  // long_name before it is looked up. Limits that the code also enforces as constants are joined
  // in from those constants, which keeps the text in step with them.
  static const std::map<std::string, std::string> m = {
      {"--kb", "five trial kB values in cm/MeV, separated by commas"},
      {"--shape-factor", "four numbers a,b,c,d separated by commas"},
      {"--print-option", "1, 2 or 3"},
      {"--threads", "a whole number from 1 to 4096"},
      {"--nuclide", "a radionuclide name as the library lists it"},
      {"--scintillator", "a scintillator's number or a text of its description"},
      {"--sources", "a file name"},
      {"--background", "a file name"},
      {"--library", "a file name"},
      {"--report", "a file name"},
      {"--transcript", "a file name"},
      {"--json", "a file name"},
      {"--csv", "a directory name"},
      {"--plots", "a directory name"},
      {"--eta0", "numbers, one per option or separated by commas"},
      {"--spectrum", "a file name"},
      {"--spectra", "a file name"},
      {"--mixture", "NUCLIDE:WEIGHT pairs separated by commas"},
      {"--stopping-power", "a file name"},
      {"--wall-effect", "on or off"},
      {"--monte-carlo", "a whole number of draws from " + std::to_string(MC_MIN_DRAWS) + " to " +
                            std::to_string(MC_MAX_DRAWS) + ", or auto"},
      {"--mc-tolerance", "a finite numerical tolerance above 0 in kBq/g"},
      {"--fixed-kb", "a finite kB from 0 to " + shown(MAX_OPTION_KB) + " cm/MeV"},
      {"--seed", "a whole number from 0 to 18446744073709551615"},
      {"--kb-uncertainty", "a finite standard uncertainty from 0 to " + shown(MAX_OPTION_KB) + " cm/MeV"},
  };
  return m;
}

// The long name of an option as the parser names it ("--kb", or "-n" for
// "--nuclide").
std::string long_name(std::string name) {
  if (name == "-n") return "--nuclide";
  if (name == "-s") return "--scintillator";
  return name;
}

// The values given to `option` on the command line (the words after it up
// to the next option, or the text after '=').
std::string values_given(const std::string& option, int argc, const char* const* argv) {
  // Holds the value of the latest occurrence: for "--seed 1 --seed 2" the result is "2". It stays
  // empty when the option does not occur or has nothing after it.
  std::string shown;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string value;
    if (long_name(a) == option) {
      // A word that starts with '-' is the next option, unless it is a
      // negative number (the value given, which the option refuses).
      const auto negative_number = [](const char* w) {
        // "-5" and "-.5" count as values; "-n", "--kb" and a lone "-" do not.
        return w[0] == '-' && ((w[1] >= '0' && w[1] <= '9') || w[1] == '.');
      };
      // Several words are joined by single blanks, so "--kb 0.01 0.02" is quoted back as "0.01
      // 0.02".
      for (int j = i + 1; j < argc && (argv[j][0] != '-' || negative_number(argv[j])); ++j)
        value += (value.empty() ? "" : " ") + std::string(argv[j]);
    } else if (a.rfind(option + "=", 0) == 0) {
      // Skips the name and the "=": "--kb=0.01" leaves "0.01". Only the long spelling is matched
      // in this form.
      value = a.substr(option.size() + 1);
    } else {
      continue;
    }
    shown = value;
  }
  return shown;
}

// An option without a table entry falls back to "a value", so that the sentences built around the
// result still read properly.
std::string allowed_for(const std::string& option) {
  const auto it = allowed().find(option);
  return it == allowed().end() ? "a value" : it->second;
}

// Ends at the first colon or blank, so "--kb: text" and "--kb text" both give "--kb"; with neither
// present, npos makes substr return the whole text.
std::string first_word(const std::string& s) {
  const std::size_t end = s.find_first_of(": ");
  return s.substr(0, end);
}

}  // namespace

std::string option_error_message(const CLI::ParseError& e, int argc, const char* const* argv) {
  const std::string what = e.what();
  const std::string kind = e.get_name();
  if (kind == "RequiredError") {
    // "--scintillator is required" or "A subcommand is required".
    const std::string option = long_name(first_word(what));
    // "A subcommand is required" yields "A" here, which has no leading "--" and so means that the
    // command itself is absent.
    if (option.rfind("--", 0) != 0) return "give a command: activity, efficiency or import";
    return option + " is needed: " + allowed_for(option);
  }
  if (kind == "ExtrasError" || what.rfind("The following argument", 0) == 0) {
    // "The following argument(s) were not expected: WORD ...", the words in
    // any order: the options among them are named first.
    const std::size_t colon = what.find(": ");
    // The two characters skipped are the ": " before the words. Without a colon the whole message
    // is split into words instead.
    std::istringstream words(colon == std::string::npos ? what : what.substr(colon + 2));
    std::string options, others;
    for (std::string w; words >> w;)
      ((w[0] == '-') ? options : others) += (((w[0] == '-') ? options : others).empty() ? "\"" : ", \"") + w + "\"";
    // Options win over stray words: for "foo --bar" the message speaks of "--bar" alone, since a
    // mistyped option usually leaves its value stranded as well.
    if (!options.empty())
      return options + (options.find(',') == std::string::npos ? " is not an option" : " are not options") +
             " of this command";
    return others + " cannot be placed there: every value follows its option";
  }
  if (kind == "ExcludesError") {
    // "--report excludes --printer"
    const std::size_t at = what.find(" excludes ");
    // " excludes " is 10 characters long, so at + 10 is where the second option starts.
    if (at != std::string::npos)
      return what.substr(0, at) + " and " + what.substr(at + 10) + " cannot be given together";
    return what;
  }
  const std::string option = long_name(first_word(what));
  // Below this point the message must start with an option's long name, as both the value and the
  // allowed text are looked up by it.
  if (option.rfind("--", 0) != 0) return what;
  const std::string given = values_given(option, argc, argv);
  // A mismatch with no value found means that the value was left out; with one found, the number
  // of values was wrong, and they are quoted by the next case.
  if (kind == "ArgumentMismatch" && given.empty())
    return option + " needs a value: " + allowed_for(option);
  if (kind == "ArgumentMismatch" || kind == "ValidationError" || kind == "ConversionError")
    return option + ": \"" + given + "\" is not allowed; " + option + " takes " +
           allowed_for(option);
  return what;
}

// Bidirectional characters are replaced first, and the control characters are then escaped in the
// result; "\n" is the one control character left as it is.
std::string without_control_characters(const std::string& text) {
  return controls_escaped(has_bidi_controls(text) ? without_bidi_controls(text) : text, "\n");
}

std::string empty_path_option(const CLI::App& app) {
  for (const CLI::Option* o : app.get_options()) {
    const std::string kind = o->get_option_text();
    // The kind of an option is read from its displayed type text, so a path option is covered only
    // if that text contains FILE or DIR.
    if (o->count() == 0 || (kind.find("FILE") == std::string::npos && kind.find("DIR") == std::string::npos))
      continue;
    for (const std::string& v : o->results())
      if (v.find_first_not_of(" \t") == std::string::npos) {
        // CLI11 keeps long names without their dashes, hence the "--" put in front. An option with
        // no long name is told by get_name.
        const std::string name = o->get_lnames().empty() ? o->get_name() : "--" + o->get_lnames().front();
        return name + ": the " + (kind.find("DIR") != std::string::npos ? "folder" : "file") +
               " name is empty";
      }
  }
  // Goes down only into subcommands that were parsed, and stops at the first problem found.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App* a) { return a->parsed(); }))
    if (std::string why = empty_path_option(*sub); !why.empty()) return why;
  return "";
}

std::optional<int> parse_subcommand(CLI::App& app, int argc, const char* const* argv, std::string_view name,
                                    std::ostream& out, std::ostream& err) {
  try {
    // CallForHelp is itself a ParseError, so its handler must stand first; otherwise a request for
    // help would be told as an option error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    app.exit(e, out, err);
    return EXIT_DONE;
  } catch (const CLI::ParseError& e) {
    err << "zeplix7 " << name << ": " << e.what() << "\nRun 'zeplix7 " << name << " --help' for the options.\n";
    return EXIT_INPUT;
  }
  return std::nullopt;
}

int told_failure(std::ostream& err, std::string_view name, std::string_view after) {
  // The bare throw raises the exception now being handled again, to sort it by type. With none
  // being handled it would end the program, so this may be called only from within a catch block.
  // Error is caught first to keep its own exit status.
  try {
    throw;
  } catch (const Error& e) {
    err << "zeplix7 " << name << ": " << without_control_characters(e.what()) << '\n' << after;
    return e.exit_status();
  } catch (const std::exception& e) {
    err << "zeplix7 " << name << ": " << without_control_characters(e.what()) << '\n' << after;
    return EXIT_INPUT;
  }
}

}  // namespace zeplix
