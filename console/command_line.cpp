/*
 * Turns the command line into a connection to preselect, and prepares the language of texts that
 * come from Qt and the C library. ParseConsoleOptions checks the arguments and returns either
 * values or an error text; StartConnection then lays those values over the remembered settings.
 * The two translation functions and the C locale function are independent of this path and change
 * state of the whole process.
 */
#include "console/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace rt8100::console {

namespace {

// Shared by parsing and help, so both know the same options. The option members are also the keys
// for isSet and value later on.
struct Parser {
  QCommandLineParser parser;
  QCommandLineOption serial{QStringLiteral("serial"),
                            QStringLiteral("Preselect the serial port PATH (e.g. /dev/ttyUSB0)."),
                            QStringLiteral("PATH")};
  QCommandLineOption issuer{QStringLiteral("issuer"),
                            QStringLiteral("Preselect the card issuer's serial port PATH."),
                            QStringLiteral("PATH")};
  QCommandLineOption tcp{QStringLiteral("tcp"),
                         QStringLiteral("Preselect TCP to HOST, port PORT (default 2001); an "
                                        "IPv6 address with a port as [::1]:2001."),
                         QStringLiteral("HOST[:PORT]")};
  QCommandLineOption group{QStringLiteral("group"),
                           QStringLiteral("Preselect network group G (0-15)."),
                           QStringLiteral("G")};
  QCommandLineOption id{QStringLiteral("id"), QStringLiteral("Preselect network ID N (1-254)."),
                        QStringLiteral("N")};
  QCommandLineOption version{QStringLiteral("version"),
                             QStringLiteral("Print the version and exit.")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Print this text and exit.")};

  Parser() {
    parser.setApplicationDescription(
        QStringLiteral("The commissioning and test console of the RT8100 door access "
                       "controller. The options preselect a connection on the port tab; "
                       "nothing is opened before 连接端口 is pressed."));
    // Makes -tcp mean --tcp; by default Qt would read it as the three short options t, c and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({serial, issuer, tcp, group, id, version, help});
  }
};

// Decimal digits only, within lo..hi.
std::optional<int> Number(const QString& text, int lo, int hi) {
  // Six digits at most keep toInt far from overflow. Leading zeros count: 0080 gives 80, but
  // 0000080 is refused.
  if (text.isEmpty() || text.size() > 6) return std::nullopt;
  for (QChar c : text) {
    // toInt alone would also accept a sign or surrounding blanks, such as "+5".
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  const int value = text.toInt();
  if (value < lo || value > hi) return std::nullopt;
  return value;
}

// HOST, HOST:PORT, a bare IPv6 address, or [IPV6]:PORT.
bool SplitHostPort(const QString& text, QString& host, std::optional<int>& port, QString& error) {
  bool has_port = false;
  QString port_text;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    const QString rest = close < 0 ? QString() : text.mid(close + 1);
    if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
      error = QStringLiteral("--tcp %1: expected [ADDRESS] or [ADDRESS]:PORT").arg(text);
      return false;
    }
    // For [::1]:2001 the bracket closes at index 4, so the host is the 3 characters "::1", rest is
    // ":2001" and the port text "2001". With [::1] alone, rest is empty and no port is set.
    host = text.mid(1, close - 1);
    has_port = !rest.isEmpty();
    port_text = rest.mid(1);
  } else if (text.count(QLatin1Char(':')) == 1) {
    // Exactly one colon separates host and port: "panel:2001" splits into "panel" and "2001".
    // "panel:" also counts as having a port, and its empty text is refused below.
    host = text.section(QLatin1Char(':'), 0, 0);
    has_port = true;
    port_text = text.section(QLatin1Char(':'), 1);
  } else {
    host = text;  // a name, an IPv4 address, or an IPv6 address without port
  }
  if (host.isEmpty()) {
    error = QStringLiteral("--tcp %1: no host").arg(text);
    return false;
  }
  if (has_port) {
    port = Number(port_text, 1, 65535);
    if (!port) {
      error = QStringLiteral("--tcp %1: PORT must be 1-65535").arg(text);
      return false;
    }
  }
  return true;
}

// The file kinds of the file dialog's "类型" column, which Qt's Chinese
// catalogue of this Qt generation lacks (they moved to a new context), so a
// Chinese dialog would list every folder as "Folder".
class FileKindTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  // No catalogue file is loaded, so the base class would call this translator empty although it
  // has texts to offer.
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    static const std::pair<const char*, const char*> kKinds[] = {
        {"Drive", "驱动器"}, {"Folder", "文件夹"},   {"File Folder", "文件夹"},
        {"File", "文件"},    {"%1 File", "%1 文件"}, {"Shortcut", "快捷方式"},
        {"Alias", "替身"},   {"Unknown", "未知"}};
    if (context == nullptr || source == nullptr ||
        std::strcmp(context, "QAbstractFileIconProvider") != 0) {
      // A null string makes Qt go on to the translators installed earlier.
      return {};
    }
    for (const auto& [english, chinese] : kKinds) {
      if (std::strcmp(source, english) == 0) return QString::fromUtf8(chinese);
    }
    return {};
  }
};

}  // namespace

// Checks run in a fixed order and the first mistake ends them. Values accepted before it stay in
// the result: "--serial X --id 300" returns serial X, no id, and an error. Callers must therefore
// look at error before using the rest.
ConsoleOptions ParseConsoleOptions(const QStringList& arguments) {
  Parser p;
  ConsoleOptions out;
  const bool parsed = p.parser.parse(arguments);
  // --version and --help answer even beside a mistake elsewhere, as the
  // other programs do.
  out.version = p.parser.isSet(p.version);
  out.help = p.parser.isSet(p.help);
  if (!parsed) {
    out.error = p.parser.errorText();
    return out;
  }
  if (!p.parser.positionalArguments().isEmpty()) {
    out.error =
        QStringLiteral("unexpected argument: %1").arg(p.parser.positionalArguments().first());
    return out;
  }
  if (p.parser.isSet(p.serial) && p.parser.isSet(p.tcp)) {
    out.error = QStringLiteral("--serial and --tcp: give one of them");
    return out;
  }
  if (p.parser.isSet(p.serial)) {
    const QString path = p.parser.value(p.serial);
    // An option without any value already fails in parse; this catches an empty one, as in
    // "--serial=".
    if (path.isEmpty()) {
      out.error = QStringLiteral("--serial: no port named");
      return out;
    }
    out.serial = path;
  }
  if (p.parser.isSet(p.issuer)) {
    const QString path = p.parser.value(p.issuer);
    if (path.isEmpty()) {
      out.error = QStringLiteral("--issuer: no port named");
      return out;
    }
    out.issuer = path;
  }
  if (p.parser.isSet(p.tcp)) {
    QString host;
    std::optional<int> port;
    // The reason for a refusal goes straight into out.error, while host and port stay local until
    // the split has succeeded.
    if (!SplitHostPort(p.parser.value(p.tcp), host, port, out.error)) return out;
    out.tcp_host = host;
    out.tcp_port = port;
  }
  if (p.parser.isSet(p.group)) {
    out.group = Number(p.parser.value(p.group), 0, 15);
    // Tests whether a number was found, not its value, so group 0 is accepted.
    if (!out.group) {
      out.error = QStringLiteral("--group %1: must be 0-15").arg(p.parser.value(p.group));
      return out;
    }
  }
  if (p.parser.isSet(p.id)) {
    out.id = Number(p.parser.value(p.id), 1, 254);
    if (!out.id) {
      out.error = QStringLiteral("--id %1: must be 1-254").arg(p.parser.value(p.id));
      return out;
    }
  }
  return out;
}

QString ConsoleHelpText() {
  Parser p;
  // Asked before the application exists, the parser knows no program name.
  QString text = p.parser.helpText();
  text.replace(QStringLiteral("<executable_name>"), QStringLiteral("rt8100-console"));
  return text;
}

// Later steps override earlier ones: defaults, then the remembered connection or the first device,
// then the options. The issuer option is not applied here, as it is no part of the controller's
// connection.
ConnectionSettings StartConnection(const std::optional<ConnectionSettings>& remembered,
                                   const QStringList& present_devices,
                                   const ConsoleOptions& options) {
  ConnectionSettings c;
  if (remembered) {
    c = *remembered;
  } else if (!present_devices.isEmpty()) {
    c.link.serial_port = present_devices.first().toStdString();
  }
  if (options.serial) {
    // The remembered connection may be TCP, so naming a serial port has to switch the kind too.
    c.link.kind = LinkKind::kSerial;
    c.link.serial_port = options.serial->toStdString();
  }
  if (options.tcp_host) {
    c.link.kind = LinkKind::kTcp;
    c.link.host = options.tcp_host->toStdString();
    // Without a port on the command line the built-in default applies, not the remembered port,
    // which may belong to another host.
    c.link.tcp_port = options.tcp_port.value_or(ConnectionSettings{}.link.tcp_port);
  }
  if (options.group) c.group = *options.group;
  if (options.id) c.id = *options.id;
  return c;
}

QLocale QtTextLocale(const QLocale& console_locale) {
  if (console_locale.language() == QLocale::Chinese) return console_locale;
  return QLocale(QLocale::Chinese, QLocale::China);
}

bool InstallQtTranslations(const QLocale& locale) {
  // Owned by the application, which outlives every window.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Nothing was loaded, and as a child of the application the object would otherwise linger
    // until exit.
    delete translator;
    return false;
  }
  if (!QCoreApplication::installTranslator(translator)) return false;
  // The table holds simplified characters only, so other scripts go without it. Qt asks the
  // translator installed last first, which puts this one ahead of the catalogue.
  if (locale.script() == QLocale::SimplifiedHanScript) {
    QCoreApplication::installTranslator(new FileKindTranslator(QCoreApplication::instance()));
  }
  return true;
}

void UseChineseSystemMessagesInCLocale() {
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  if (current == nullptr) return;
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string messages = current;
  const bool plain = messages == "C" || messages == "POSIX";
  // Accepts "C", "POSIX" and names starting with "C.", such as C.UTF-8; a locale like de_DE.UTF-8
  // leaves here untouched.
  if (!plain && messages.rfind("C.", 0) != 0) return;
  // The C library ignores LANGUAGE in the plain C locale and could only spell
  // Chinese messages as question marks in ASCII; C.UTF-8 lets it do both.
  if (plain) {
    // Where C.UTF-8 is not available, nothing has been changed yet and LANGUAGE stays unset too.
    if (std::setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  // The final 0 keeps a LANGUAGE that already exists. The environment belongs to the whole
  // process, and changing it while another thread reads it is a data race, hence the call before
  // threads start.
  setenv("LANGUAGE", "zh_CN", 0);
}

}  // namespace rt8100::console
