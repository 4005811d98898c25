// rt8100ctl's grant file commands: the export and the import print exactly
// the lines the grant windows' log panes receive; check-grants reads a file
// as the import would without a controller; compare-grants proves that a
// controller holds what a file says.
//
// The file name is used as given (appending ".txt" is the file dialogs' rule).
// Exit status: 0 when the job ran to its end and wrote no failure line, 1
// otherwise, 2 for a usage error or a file that cannot be read, 3 when the
// comparison found differences, 4 when the controller could not be reached,
// 130 or 143 when a signal stopped it (as the window's stop button does). An
// empty position, the end of the user list and a deletion on an
// empty controller are the jobs' normal flow, not failures.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_command.h"
#include "cli/grant_args.h"
#include "cli/job_stdout.h"
#include "cli/json_shapes.h"
#include "jobs/grants/grant_file.h"
#include "jobs/grants/grant_jobs.h"
#include "link/codec.h"

namespace rt8100::cli {

LogOnChoice ChooseLogOn(Args& a) {
  LogOnChoice choice;
  // into starts out holding the default; returning without touching it keeps that default and
  // leaves given as it was. An option wins over the variable, and a variable set to nothing counts
  // as not set, whereas an empty option value is taken and then fails the length check.
  auto take = [&](const char* option, const char* variable, std::size_t digits, std::string& into) {
    std::string from;
    if (a.Has(option)) {
      into = a.Option(option);
      from = option;
    } else if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      into = value;
      from = variable;
    } else {
      return;
    }
    choice.given = true;
    bool ok = into.size() == digits;
    // Compared with '0' and '9' directly, so the locale has no say. For 4 digits, "12a4" has the
    // right length but fails on the 'a'.
    for (char ch : into) ok = ok && ch >= '0' && ch <= '9';
    if (!ok) a.Fail(from + " must be " + std::to_string(digits) + " digits");
  };
  take("--system-password", "RT8100_SYSTEM_PASSWORD", 4, choice.passwords.system);
  take("--keyboard-password", "RT8100_KEYBOARD_PASSWORD", 6, choice.passwords.keyboard);
  return choice;
}

// Runs while the arguments are parsed, before the action that uses the link exists, so a bad value
// is refused early. The passwords come from the options or the defaults of GrantArgs here; the
// environment is read by ChooseLogOn.
GrantArgs ParseGrantArgs(Args& a, bool with_logon, bool with_retries) {
  GrantArgs g;
  g.file = a.Text(0);
  if (g.file.empty()) a.Fail("FILE must not be empty");
  // Without with_retries the default stays in place, and StartOf still hands it to the job as its
  // limit.
  if (with_retries && a.Has("--retries")) g.retries = a.OptionNumber("--retries", 1, 1000000);
  if (a.Has("--system-password")) g.passwords.system = a.Option("--system-password");
  if (a.Has("--keyboard-password")) g.passwords.keyboard = a.Option("--keyboard-password");
  g.give_up_after = GiveUpAfter(a);
  g.no_snapshot = a.Has("--no-snapshot");
  g.skip_bad_lines = a.Has("--skip-bad-lines");
  g.allow_partial = a.Has("--allow-partial");
  if (with_logon) {
    // LogOn refuses anything but digits; say so before connecting.
    auto digits = [&a](const std::string& text, std::size_t n, const char* what) {
      bool ok = text.size() == n;
      for (char ch : text) ok = ok && ch >= '0' && ch <= '9';
      if (!ok) a.Fail(std::string(what) + " must be " + std::to_string(n) + " digits");
    };
    digits(g.passwords.system, 4, "the system password");
    digits(g.passwords.keyboard, 6, "the keyboard password");
  }
  return g;
}

void LogOnOptions(CommandOptions& o) {
  o.Value("--system-password", "P", "the system password for the log-on, 4 digits (default 9462)");
  o.Value("--keyboard-password", "K",
          "the keyboard password for the log-on, 6 digits (default 539706)");
}

void SafeWriteFlags(CommandOptions& o) {
  o.Flag("--skip-bad-lines",
         "go on despite refused user lines: each is reported as failed (a repeated user ID or "
         "card is sent for the controller to refuse); the exit status is still 1");
  o.Flag("--no-snapshot", "do not keep the controller's users in a snapshot first");
  o.Flag("--allow-partial",
         "take a file whose export did not finish (its \"$导出未完成\" line) as it stands");
}

void RetryOption(CommandOptions& o) {
  o.Value("--retries", "N",
          "give up after one position failed N times in a row, 1 to 1000000 (default 10)");
}

jobs::GrantStart StartOf(const GrantArgs& g) {
  jobs::GrantStart start;
  start.passwords = g.passwords;
  // The job asks for its file through a callback; this one ignores the argument and answers with
  // the name from the command line. The name is captured by value, so the callback stays valid
  // after g is gone.
  start.choose_file = [file = g.file](const std::string&) { return std::optional(file); };
  start.limits.max_position_failures = g.retries;
  // The flag says no and the job's field says yes, so the value is inverted: without
  // --no-snapshot, a snapshot is asked for.
  start.safety.snapshot = !g.no_snapshot;
  start.safety.skip_bad_lines = g.skip_bad_lines;
  start.safety.allow_partial = g.allow_partial;
  return start;
}

// The checks are independent, so one outcome can produce several kinds of message. Nothing is
// returned: the caller still has to derive the exit status from the same outcome.
void ReportSafeWrite(CliContext& c, const std::string& name, const std::string& file,
                     const jobs::GrantJobOutcome& outcome) {
  const std::string who = "rt8100ctl: " + name + ": ";
  if (outcome.no_user_line) c.err << who << file << " holds no user line; nothing changed\n";
  // 0 stands for none, as lines are counted from 1.
  if (outcome.partial_line > 0) {
    c.err << who << file << " is an export that did not finish (line " << outcome.partial_line
          << "); nothing changed (--allow-partial takes it as it stands)\n";
  }
  for (const auto& r : outcome.refused) {
    // A repeated user ID or card is not labelled as refused before sending, since with
    // --skip-bad-lines it goes to the controller, which does the refusing.
    c.err << who << "line " << r.line << ": " << (r.repeat ? "" : "refused before sending: ")
          << r.reason << '\n';
  }
  if (outcome.interrupted) c.err << who << jobs::WriteProgressText(*outcome.interrupted) << '\n';
}

namespace {

// line_ended: the host has already said why the line ended the job.
int GrantStatus(CliContext& c, const std::string& name, const jobs::GrantJobOutcome& outcome,
                bool line_ended = false) {
  // line_ended outranks a good outcome: a job that its line ended gives 1 even when ok() holds,
  // without a second message.
  if (outcome.ok() && !line_ended) return 0;
  if (line_ended) return 1;
  // The most specific message wins: a stated reason, then a job that stopped early, then one that
  // finished but wrote failure lines. All three give status 1.
  if (!outcome.reason.empty()) {
    c.err << "rt8100ctl: " << name << ": " << outcome.reason << '\n';
  } else if (!outcome.completed) {
    c.err << "rt8100ctl: " << name << " did not run to its end\n";
  } else {
    c.err << "rt8100ctl: " << name << " wrote failure lines\n";
  }
  return 1;
}

// "-" is standard input, read with the limits of a file.
bool ReadStandardInput(std::vector<std::string>& lines, std::string& error) {
  std::string bytes;
  char buffer[8192];
  // One byte past the limit tells an input that is too long.
  while (bytes.size() <= jobs::kMaxGrantFileBytes) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  // Input of exactly the limit passes: the loop reads once more and meets the end. Beyond it the
  // loop stops after at most one buffer too many, so endless input cannot fill the memory.
  if (bytes.size() > jobs::kMaxGrantFileBytes) {
    error = "the input is larger than 16 MB";
    return false;
  }
  // The content is tested as a whole before it is split, so lines is left untouched on each
  // failure of this function.
  if (std::string why = jobs::GrantBytesRefusal(bytes); !why.empty()) {
    error = why;
    return false;
  }
  lines = jobs::SplitGrantLines(bytes);
  return true;
}

// Shared by the commands that read FILE, so that they word a failure alike; they return kExitUsage
// on false. The name "-" selects standard input, so a file of that name needs a path such as ./-.
bool LoadFile(CliContext& c, const std::string& name, const std::string& file,
              std::vector<std::string>& lines) {
  std::string error;
  const bool stdin_file = file == "-";
  if (stdin_file ? ReadStandardInput(lines, error) : jobs::ReadGrantFile(file, lines, error)) {
    return true;
  }
  c.err << "rt8100ctl: " << name << ": cannot read " << (stdin_file ? "standard input" : file)
        << ": " << error << '\n';
  return false;
}

// export-grants -: the job writes a private file (it holds the users' PINs)
// that goes to stdout once the job is done; the job's lines go to stderr.
class StdoutGrantFile {
 public:
  // TMPDIR counts only as an absolute path; otherwise /tmp is used. mkstemp replaces the X's
  // inside path_ itself and creates the file readable and writable by its owner alone. The
  // descriptor is closed at once because the job is given the file by name; an empty path_ marks
  // failure.
  StdoutGrantFile() {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/rt8100-export-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      return;
    }
    ::close(fd);
  }
  ~StdoutGrantFile() {
    // Runs when the export's action returns, whether the job succeeded or not; an empty path_
    // means that nothing was created.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  StdoutGrantFile(const StdoutGrantFile&) = delete;
  StdoutGrantFile& operator=(const StdoutGrantFile&) = delete;
  // Empty when no private file could be made.
  const std::string& path() const { return path_; }
  // The file is opened by name only now, so it holds what the job has written. Flushing before the
  // test makes errors that buffering would hide count in the result.
  bool CopyTo(std::ostream& out) const {
    std::ifstream in(path_, std::ios::binary);
    out << in.rdbuf();
    out.flush();
    return static_cast<bool>(out);
  }

 private:
  std::string path_;
};

jobs::JobItem UserItem(const std::string& card, const std::string& user_id,
                       const std::string& password, const std::string& user_type,
                       const std::string& expiry) {
  return UserJson(card, user_id, password, user_type, expiry);
}

// The users of a grant file the export wrote, one JSON line each.
void EmitFileUsers(CliContext& c, const std::string& file) {
  std::vector<std::string> lines;
  std::string error;
  // The file is read back rather than the users collected during the job, so the items show what
  // the file holds; if it cannot be read, no item is emitted.
  if (!jobs::ReadGrantFile(file, lines, error)) return;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = jobs::TrimGrantLine(lines[i]);
    if (jobs::ClassifyGrantLine(line) != jobs::GrantLineKind::kUser) continue;
    const jobs::GrantFields f = jobs::CutGrantFields(line);
    c.json->Item(UserItem(jobs::GrantFieldText(f.card_number), jobs::GrantFieldText(f.user_id),
                          jobs::GrantFieldText(f.password), jobs::GrantFieldText(f.type_text),
                          jobs::GrantFieldText(f.expiry_text)));
  }
}

CliCommand ExportGrantsCommand() {
  CliCommand command{
      "export-grants",
      "FILE",
      "log on and write every user of the controller into the grant file FILE (replaced); "
      "stops when one position has failed N times in a row (default 10)",
      1,
      1,
      [](Args& a) -> Action {
        // Parsed outside the inner lambda, which keeps its own copy of g, since the action runs
        // after this call has returned.
        const GrantArgs g = ParseGrantArgs(a, true, true);
        return [g](CliContext& c) {
          const bool to_stdout = g.file == "-";
          if (to_stdout && c.json != nullptr) {
            c.err << "rt8100ctl: export-grants: the grant file on stdout leaves no room for "
                     "--json; name a file\n";
            return kExitUsage;
          }
          StdoutGrantFile piped;
          if (to_stdout && piped.path().empty()) {
            c.err << "rt8100ctl: export-grants: cannot make a private file under $TMPDIR: "
                  << std::strerror(errno) << '\n';
            return kExitUsage;
          }
          // g keeps "-" as the user gave it, while the job's copy gets the private path.
          GrantArgs job = g;
          if (to_stdout) job.file = piped.path();
          // With the file on stdout, the job's lines go to stderr.
          CliContext context{c.link, c.address,   to_stdout ? c.err : c.out,
                             c.err,  c.link_open, c.watch_port,
                             c.line, c.json};
          // Made before the host, so it is destroyed after it: the handlers stay in place until
          // the host's progress line has been erased.
          StopOnSignals signals;
          // Set before the host is built, because StdoutHost passes the number to its LineWatch in
          // the constructor.
          context.give_up_after = g.give_up_after;
          StdoutHost host(context);
          const jobs::GrantJobOutcome outcome = jobs::StartGrantExport(c.link, host, StartOf(job));
          // The host marks the end of the line in context, a separate object, so the mark is
          // carried back to the caller's c.
          c.line_ended = context.line_ended;
          const int status = GrantStatus(c, "export-grants", outcome, host.line_ended());
          // An export with another status puts nothing on stdout, so a reader of the pipe does not
          // take an unfinished file for a whole one. A failed copy turns the status into a
          // failure.
          if (to_stdout && status == 0 && !piped.CopyTo(c.out)) return kExitUsage;
          if (c.json != nullptr) EmitFileUsers(c, g.file);
          return status;
        };
      }};
  command.reports_own_failures = true;
  command.options = [](CommandOptions& o) {
    LogOnOptions(o);
    RetryOption(o);
    GiveUpOption(o);
  };
  command.json_shape = JsonShape::kItems;
  command.argument_rules = {
      {"FILE",
       "the grant file to write (replaced), used as given; - writes it on stdout and "
       "the job's lines on stderr"}};
  return command;
}

CliCommand ImportGrantsCommand() {
  CliCommand command{"import-grants",
                     "FILE",
                     "log on and replace the controller's users by those of the grant file FILE; "
                     "a file with a refused line changes nothing unless --skip-bad-lines (still "
                     "exit 1); the users are kept in a snapshot first",
                     1,
                     1,
                     [](Args& a) -> Action {
                       const GrantArgs g = ParseGrantArgs(a, true, false);
                       return [g](CliContext& c) {
                         // A file that cannot be read is told before the log-on.
                         std::vector<std::string> lines;
                         if (!LoadFile(c, "import-grants", g.file, lines)) return kExitUsage;
                         StopOnSignals signals;
                         // As in the export, the limit has to be in place before the host is
                         // built; here the caller's context is used directly, so line_ended needs
                         // no copying back.
                         c.give_up_after = g.give_up_after;
                         StdoutHost host(c);
                         const jobs::GrantJobOutcome outcome =
                             jobs::StartGrantImport(c.link, host, StartOf(g));
                         ReportSafeWrite(c, "import-grants", g.file, outcome);
                         return GrantStatus(c, "import-grants", outcome, host.line_ended());
                       };
                     }};
  command.reports_own_failures = true;
  command.options = [](CommandOptions& o) {
    LogOnOptions(o);
    SafeWriteFlags(o);
    GiveUpOption(o);
  };
  command.json_shape = JsonShape::kLines;
  return command;
}

// One line per user line: where it is and what the import would send, or
// why the command would refuse it before sending.
CliCommand CheckGrantsCommand() {
  CliCommand command{
      "check-grants",
      "FILE",
      "read the grant file FILE as the import would and print each user line's fields, "
      "and why a line would be refused before sending",
      1,
      1,
      [](Args& a) -> Action {
        const GrantArgs g = ParseGrantArgs(a, false, false);
        return [g](CliContext& c) {
          std::vector<std::string> lines;
          if (!LoadFile(c, "check-grants", g.file, lines)) return kExitUsage;
          int users = 0;
          int refused = 0;
          // Lives across the whole loop, because a repeat shows only against earlier lines.
          jobs::GrantRepeats repeats;
          for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = jobs::TrimGrantLine(lines[i]);
            if (jobs::ClassifyGrantLine(line) != jobs::GrantLineKind::kUser) continue;
            ++users;
            const jobs::GrantFields f = jobs::CutGrantFields(line);
            // date is the parsed expiry written back as text, date_text the column as the file has
            // it. The text output shows the column only when the two differ, which reveals what
            // reading the field changed.
            const std::string date = FormatDate(f.expiry);
            const std::string date_text = jobs::GrantFieldText(f.expiry_text);
            std::string why = jobs::GrantRefusal(f);
            // Only a line that passes its own checks goes on to the repeat check, so a line has
            // one reason at most and the first one found is shown.
            if (why.empty()) why = repeats.Check(static_cast<int>(i + 1), f);
            if (c.json != nullptr) {
              jobs::JobItem item = UserItem(
                  jobs::GrantFieldText(f.card_number), jobs::GrantFieldText(f.user_id),
                  jobs::GrantFieldText(f.password), jobs::GrantFieldText(f.type_text), date);
              item.fields.insert(
                  item.fields.begin(),
                  {"file_line", jobs::JobItem::Value(static_cast<long long>(i + 1))});
              if (!why.empty()) item.Add("refused", why);
              c.json->Item(item);
              refused += why.empty() ? 0 : 1;
              continue;
            }
            c.out << "line " << (i + 1) << ": user ID \"" << jobs::GrantFieldText(f.user_id)
                  << "\" card number \"" << jobs::GrantFieldText(f.card_number) << "\" password \""
                  << jobs::GrantFieldText(f.password) << "\" user type " << HexByte(f.user_type)
                  << (f.type_text.empty() ? " (column empty)" : "") << " expiry " << date;
            if (date_text != date) c.out << " (column \"" << date_text << "\")";
            c.out << '\n';
            if (!why.empty()) {
              ++refused;
              c.out << "line " << (i + 1) << ": refused: " << why << '\n';
            }
          }
          if (c.json != nullptr) {
            c.json->summary.Add("users", users).Add("refused", refused);
          } else {
            c.out << users << " user line" << (users == 1 ? "" : "s") << ", " << refused
                  << " refused" << std::endl;
          }
          // A refused line gives status 1 with --json too. With 5 user lines and 2 refused, the
          // text summary reads "5 user lines, 2 refused" and stderr says "2 user lines would be
          // refused".
          if (refused == 0) return 0;
          c.err << "rt8100ctl: check-grants: " << refused << " user line"
                << (refused == 1 ? "" : "s") << " would be refused\n";
          return 1;
        };
      }};
  command.json_shape = JsonShape::kItems;
  // The action touches neither the link nor the log-on, so the command works without a controller.
  command.needs_link = false;
  command.argument_rules = {{"FILE", "the grant file, used as given; - reads standard input"}};
  return command;
}

CliCommand CompareGrantsCommand() {
  CliCommand command{
      "compare-grants",
      "FILE",
      "log on, read every user of the controller as the export does and compare them with "
      "the grant file FILE by user ID",
      1,
      1,
      [](Args& a) -> Action {
        const GrantArgs g = ParseGrantArgs(a, true, true);
        return [g](CliContext& c) {
          std::vector<std::string> lines;
          // Reading the file first spares a log-on and a full read of the controller when the file
          // is unusable.
          if (!LoadFile(c, "compare-grants", g.file, lines)) return kExitUsage;
          StopOnSignals signals;
          c.give_up_after = g.give_up_after;
          StdoutHost host(c);
          std::vector<jobs::StoredGrant> users;
          std::string error;
          if (!jobs::ReadControllerGrants(c.link, host, g.passwords, {g.retries}, users, error)) {
            if (host.line_ended()) return 1;
            c.err << "rt8100ctl: compare-grants: cannot read the controller's users: " << error
                  << '\n';
            return 1;
          }
          const std::vector<std::string> differences = jobs::CompareGrants(lines, users);
          if (c.json != nullptr) {
            // Every user read is listed, matching ones included, with the position added; the
            // differences follow as items of their own.
            for (const jobs::StoredGrant& s : users) {
              c.json->Item(UserItem(s.user.card_number, s.user.user_id, s.user.password,
                                    s.user.user_type, s.user.expiry)
                               .Add("position", s.position));
            }
            for (const auto& d : differences) c.json->Item(jobs::JobItem().Add("difference", d));
            c.json->summary.Add("users", static_cast<long long>(users.size()))
                .Add("differences", static_cast<long long>(differences.size()));
          }
          for (const auto& d : differences) host.AddLine(d);
          if (differences.empty()) {
            host.AddLine("no difference: " + std::to_string(users.size()) + " users");
            return 0;
          }
          c.err << "rt8100ctl: compare-grants: " << differences.size() << " difference"
                << (differences.size() == 1 ? "" : "s") << '\n';
          // A status of its own lets a script tell a completed comparison that found differences
          // from a failed one, which gives 1.
          return kExitDifferences;
        };
      }};
  command.reports_own_failures = true;
  command.options = [](CommandOptions& o) {
    LogOnOptions(o);
    RetryOption(o);
    GiveUpOption(o);
  };
  command.json_shape = JsonShape::kItems;
  command.argument_rules = {{"FILE", "the grant file, used as given; - reads standard input"}};
  return command;
}

}  // namespace

// Adding builds the descriptions only; the link is used when the action of the chosen command
// runs.
void AddGrantCommands(CommandTable& table) {
  table.Add(ExportGrantsCommand());
  table.Add(ImportGrantsCommand());
  table.Add(CheckGrantsCommand());
  table.Add(CompareGrantsCommand());
}

}  // namespace rt8100::cli
