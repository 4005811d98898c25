// What is installed beside the programs follows the programs: every command
// and long option of a help appears in its manual page, the completion
// understands the help it reads, and --version says the project version.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "link/version.h"
#include "support/child_run.h"
#include "support/temp_dir.h"

namespace rt8100::test {
namespace {

// Runs the programs as child processes and compares their output with the manual pages, the
// completion script and the project version. HelpOf joins both output streams, HelpCommands or
// LongOptions turns that text into a set of names, and HasWord looks for each name in the page
// that PageText has cleaned. For the completion, Complete builds a bash script around the
// registered function and returns its offers one per line, to be compared whole or searched with
// Offers. The console takes part only where RT8100_CONSOLE_PATH is defined.
std::string HelpOf(const std::string& program) {
  ChildRun run(program, {"--help"});
  EXPECT_EQ(run.Wait(), 0) << program << " --help: " << run.err();
  return run.out() + run.err();
}

// The page as a reader sees its words: roff's escaped hyphens and font
// changes taken out.
std::string PageText(const std::string& page) {
  std::string text = ReadFile(std::string(RT8100_MAN_DIR) + "/" + page);
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  // Left in place, the B of \fB--tcp would touch the option, and HasWord would see a letter before
  // it and find no whole word.
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return text;
}

bool HasWord(const std::string& text, const std::string& word) {
  // The hyphen counts as part of a word, so --until is not found inside --until-empty. Only
  // hyphens are escaped in the word, so it must hold no other regex character; the patterns in
  // HelpCommands and LongOptions ensure that.
  const std::regex whole("(^|[^A-Za-z0-9-])" + std::regex_replace(word, std::regex("-"), "\\-") +
                         "($|[^A-Za-z0-9-])");
  return std::regex_search(text, whole);
}

// The commands of the help: the two-space indented first words after the
// "Commands:" (or "Subcommands:") heading.
std::set<std::string> HelpCommands(const std::string& help) {
  std::set<std::string> commands;
  std::istringstream lines(help);
  std::string line;
  // Once set, this stays set to the end of the help. Indented lines that begin with a hyphen are
  // kept out by the entry pattern, which wants a lower-case letter first.
  bool in_list = false;
  const std::regex heading(R"(^(sub)?commands:?\s*$)", std::regex::icase);
  // Exactly two spaces: a line indented further has a space where the letter must stand, so
  // continuation text is skipped.
  const std::regex entry(R"(^  ([a-z][a-z0-9-]+)(\s|$))");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, heading)) {
      in_list = true;
    } else if (in_list && std::regex_search(line, m, entry)) {
      commands.insert(m[1]);
    }
  }
  return commands;
}

std::set<std::string> LongOptions(const std::string& text) {
  std::set<std::string> options;
  // The letter after the hyphens keeps out a bare "--", and the match ends before "=", so
  // --name=value gives --name.
  const std::regex option(R"(--[a-z][a-z0-9-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

TEST(ManualPage, NamesEveryCommandOfRt8100ctlHelp) {
  const std::set<std::string> commands = HelpCommands(HelpOf(RT8100CTL_PATH));
  // With an empty set the loop below would check nothing and pass.
  ASSERT_GT(commands.size(), 20u) << "the help's command list was not found";
  const std::string page = PageText("rt8100ctl.1");
  for (const std::string& command : commands) {
    EXPECT_TRUE(HasWord(page, command)) << command << " is missing from rt8100ctl.1";
  }
}

struct ProgramPage {
  const char* program;
  const char* page;
};

class ManualPageOptions : public ::testing::TestWithParam<ProgramPage> {};

TEST_P(ManualPageOptions, NameEveryLongOptionOfTheHelp) {
  const std::set<std::string> options = LongOptions(HelpOf(GetParam().program));
  ASSERT_FALSE(options.empty());
  const std::string page = PageText(GetParam().page);
  for (const std::string& option : options) {
    EXPECT_TRUE(HasWord(page, option)) << option << " is missing from " << GetParam().page;
  }
}

const ProgramPage kPages[] = {
    {RT8100CTL_PATH, "rt8100ctl.1"},
    {RT8100_SIM_PATH, "rt8100-sim.1"},
#ifdef RT8100_CONSOLE_PATH
    {RT8100_CONSOLE_PATH, "rt8100-console.1"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Programs, ManualPageOptions, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<ProgramPage>& param_info) {
                           std::string name = param_info.param.page;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // rt8100-sim.1 becomes rt8100_sim_1. The cast is needed because
                             // isalnum is undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// rt8100-site(5): every key of the site file with its own entry, and an
// example that rt8100ctl site check accepts as it stands.
TEST(ManualPage, SiteFileFormat) {
  // The raw page is read, not PageText, since the checks below look for roff request lines.
  const std::string page = ReadFile(RT8100_MAN_DIR "/rt8100-site.5");
  ASSERT_FALSE(page.empty());
  for (const char* key :
       {"name", "serial", "tcp", "baud", "parity", "timeout", "controllers", "group", "id"}) {
    // The newlines on both sides demand a line of its own for the key, so a mention within a
    // sentence does not count.
    EXPECT_NE(page.find("\n.B " + std::string(key) + "\n"), std::string::npos) << key;
  }
  const auto from = page.find("\n.nf\n"), to = page.find("\n.fi\n");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  const TempDir dir("rt8100-site-page");
  // The opening mark is five characters long, so the example starts at from + 5. The length takes
  // in the newline at to: with from 100 and to 150, 46 characters from 105 end at 150. The
  // temporary stream closes at the end of this statement, so the file is complete before the child
  // reads it.
  std::ofstream(dir.File("example.toml")) << page.substr(from + 5, to - from - 4);
  ChildRun check(RT8100CTL_PATH, {"site", "check", dir.File("example.toml")});
  EXPECT_EQ(check.Wait(), 0) << check.err();
  // The count belongs to the example in the page, so the two must change together.
  EXPECT_NE(check.out().find("controllers: 5"), std::string::npos) << check.out();
}

// The completion in a real interactive bash: the function `complete -p`
// names, called with the words bash makes of the line (COMP_WORDBREAKS splits
// "host:port" and "--x=value"), and COMP_LINE and COMP_POINT as bash sets them.
std::string Complete(const std::string& line_words, const std::string& dir = "/") {
  // Words, line and directory go into the script within single quotes, so none of them may contain
  // one.
  std::string words = "'" RT8100CTL_PATH "'";
  std::string piece;
  // Ends the word being collected. An empty piece adds nothing, so repeated spaces make no empty
  // words.
  const auto flush = [&] {
    if (!piece.empty()) words += " '" + piece + "'";
    piece.clear();
  };
  for (char ch : line_words) {
    if (ch == ' ') {
      flush();
    } else if (ch == ':' || ch == '=') {
      flush();
      words += std::string(" '") + ch + "'";
    } else {
      piece += ch;
    }
  }
  flush();
  // After a space the cursor stands on a new, empty word, so "site " asks for what follows site,
  // while "site" would ask to complete that word itself.
  if (line_words.empty() || line_words.back() == ' ') words += " ''";
  const std::string line = std::string(RT8100CTL_PATH) + " " + line_words;
  // The regex takes the function's name from the -F of the registration, and the function gets the
  // command, the current word and the previous word as bash passes them. The last word is always
  // the one completed. The script's exit status is that of printf, so the function's own status is
  // not checked, and an empty COMPREPLY prints a single blank line.
  const std::string script = "cd '" + dir +
                             "' || exit 1\n"
                             "source '" RT8100_COMPLETION
                             "'\n"
                             "registered=$(complete -p rt8100ctl) || exit 1\n"
                             "[[ $registered =~ -F\\ ([^ ]+) ]] || exit 1\n"
                             "COMP_WORDS=(" +
                             words +
                             ")\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "COMP_LINE='" +
                             line +
                             "'\n"
                             "COMP_POINT=${#COMP_LINE}\n"
                             "\"${BASH_REMATCH[1]}\" rt8100ctl \"${COMP_WORDS[COMP_CWORD]}\" "
                             "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                             "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // The startup files are skipped so that a user's own settings cannot alter the completion.
  ChildRun run("/bin/bash", {"--norc", "--noprofile", "-i", "-c", script});
  EXPECT_EQ(run.Wait(), 0) << run.err();
  return run.out();
}

bool Offers(const std::string& reply, const std::string& word) {
  // The added newline lets the first line match like the others, and only a whole line counts.
  return ("\n" + reply).find("\n" + word + "\n") != std::string::npos;
}

TEST(Completion, OffersWhatTheHelpNames) {
  EXPECT_EQ(Complete("read-clo"), "read-clock\nread-closed-segments\n");
  // A host:port before the command is one word.
  EXPECT_EQ(Complete("--tcp 127.0.0.1:24300 read-clo"), "read-clock\nread-closed-segments\n");
  EXPECT_EQ(Complete("--ser"), "--serial\n");
  EXPECT_EQ(Complete("--tcp 127.0.0.1 collect-records --until"), "--until-empty\n");
  EXPECT_EQ(Complete("--parity m"), "mark\n");
  // FILE arguments complete as files.
  EXPECT_EQ(Complete("--tcp h export-grants " RT8100_COMPLETION), RT8100_COMPLETION "\n");
  EXPECT_EQ(Complete("--tcp h --capture " RT8100_COMPLETION), RT8100_COMPLETION "\n");
}

TEST(Completion, OffersOnlyWhatTheCommandTakes) {
  const std::string records = Complete("records --");
  EXPECT_TRUE(Offers(records, "--kind")) << records;
  EXPECT_TRUE(Offers(records, "--json")) << records;
  // An empty reply would pass these checks too, so the two positive ones above are needed.
  for (const char* link : {"--tcp", "--serial", "--trace", "--group"}) {
    EXPECT_FALSE(Offers(records, link)) << link << "\n" << records;
  }
  const std::string clock = Complete("--tcp 127.0.0.1:2001 read-clock --");
  EXPECT_TRUE(Offers(clock, "--trace")) << clock;
  EXPECT_FALSE(Offers(clock, "--kind")) << clock;
  // Values of --kind (a list too) and --format, also as --name=value.
  EXPECT_EQ(Complete("records --kind ref"), "refusal\n");
  // The words are split at "=", so the current word is just ref and the reply is the bare value,
  // without --kind= in front.
  EXPECT_EQ(Complete("records --kind=ref"), "refusal\n");
  // A comma does not split words here, so the reply must repeat the finished part of the list.
  EXPECT_EQ(Complete("records --kind card-open,al"), "card-open,alarm\n");
  EXPECT_EQ(Complete("records --format c"), "csv\n");
  EXPECT_EQ(Complete("records --format=j"), "json\n");
}

TEST(Completion, SiteSubCommandsJobsAndFiles) {
  const TempDir dir("rt8100-completion");
  std::ofstream(dir.File("office.toml")) << "";
  // This file must not be offered: only the .toml name may appear in the replies below.
  std::ofstream(dir.File("notes.txt")) << "";
  EXPECT_EQ(Complete("site "), "check\nrun\n");
  EXPECT_EQ(Complete("site run ", dir.path()), "office.toml\n");
  EXPECT_EQ(Complete("site check o", dir.path()), "office.toml\n");
  EXPECT_EQ(Complete("site run office.toml read-c", dir.path()), "read-clock\n");
  const std::string jobs = Complete("site run office.toml ", dir.path());
  for (const char* job :
       {"read-clock", "set-clock", "export-grants", "sync-grants", "initialise"}) {
    EXPECT_TRUE(Offers(jobs, job)) << job << "\n" << jobs;
  }
  EXPECT_FALSE(Offers(jobs, "or")) << jobs;
  // This runs in "/", not in the temporary directory, so the options are offered without the site
  // file at hand.
  EXPECT_TRUE(Offers(Complete("site run office.toml read-clock --"), "--only"));
}

// The package's version is the project's; each program says it without a
// display or a link, as the installed check asks it.
TEST(Version, EveryProgramPrintsTheProjectVersion) {
  const std::pair<const char*, const char*> programs[] = {
      {RT8100CTL_PATH, "rt8100ctl"},
      {RT8100_SIM_PATH, "rt8100-sim"},
#ifdef RT8100_CONSOLE_PATH
      {RT8100_CONSOLE_PATH, "rt8100-console"},
#endif
  };
  for (const auto& [path, name] : programs) {
    ChildRun run(path, {"--version"});
    // A failure here ends the test, so the programs after it in the list are not run.
    ASSERT_EQ(run.Wait(), 0) << name << ": " << run.err();
    EXPECT_EQ(run.out(), std::string(name) + " " + kProjectVersion + "\n");
  }
}

}  // namespace
}  // namespace rt8100::test
