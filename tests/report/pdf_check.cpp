/*
 * Runs poppler's pdftotext and pdffonts through the shell and turns what they print into plain
 * text, a font list or words with their boxes. Paths pass through ShellQuote into a command line
 * that CommandOutput runs; the tools' error output is discarded, so a tool that cannot run shows
 * up as an empty result. ReadWords fills a PdfPages, which the two layout checks then search. They
 * count on its words standing page after page, in the order ReadWords appends them.
 */
#include "pdf_check.h"

#include <cstdio>
#include <memory>
#include <regex>

namespace rt8100::test {

// Within single quotes the shell leaves all characters alone except the quote itself, so that one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

// Reads until the command closes its output; pclose then waits for it to finish, and its exit
// status is dropped. If popen fails the result is empty.
std::string CommandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return out;
}

namespace {

std::string Unescape(std::string text) {
  // The ampersand comes last: &amp;lt; stands for the text &lt; and would turn into a bare < if it
  // were decoded first.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, std::string(from).size(), to);
    }
  }
  return text;
}

}  // namespace

PdfPages ReadWords(const std::string& pdf) {
  PdfPages pages;
  const std::string xml = CommandOutput("pdftotext -bbox " + ShellQuote(pdf) + " - 2>/dev/null");
  const std::regex page_re(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  const std::regex word_re(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  std::size_t at = 0;
  while (true) {
    const std::size_t next_page = xml.find("<page ", at);
    if (next_page == std::string::npos) break;
    const std::size_t end = xml.find("</page>", next_page);
    const std::string body = xml.substr(next_page, end - next_page);
    ++pages.pages;
    std::smatch m;
    if (std::regex_search(body, m, page_re)) {
      // Overwritten page by page, so the last page's size remains and WordsOutside measures all
      // pages against it.
      pages.width = std::stod(m[1]);
      pages.height = std::stod(m[2]);
    }
    for (auto it = std::sregex_iterator(body.begin(), body.end(), word_re);
         it != std::sregex_iterator(); ++it) {
      pages.words.push_back({pages.pages, std::stod((*it)[1]), std::stod((*it)[2]),
                             std::stod((*it)[3]), std::stod((*it)[4]), Unescape((*it)[5])});
    }
    // Without a closing tag the body already ran to the end of the text, so the search ends there
    // too.
    at = end == std::string::npos ? xml.size() : end;
  }
  return pages;
}

std::string PdfText(const std::string& pdf) {
  return CommandOutput("pdftotext -layout " + ShellQuote(pdf) + " - 2>/dev/null");
}

std::string PdfFonts(const std::string& pdf) {
  return CommandOutput("pdffonts " + ShellQuote(pdf) + " 2>/dev/null");
}

namespace {

std::string Describe(const PdfWord& w) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "page %d [%.1f %.1f %.1f %.1f] ", w.page, w.x0, w.y0, w.x1, w.y1);
  return buf + w.text;
}

}  // namespace

std::vector<std::string> WordsOutside(const PdfPages& pages, double margin, double slack) {
  std::vector<std::string> out;
  for (const PdfWord& w : pages.words) {
    // With margin 48 and slack 0.5 a word starting at 47.6 passes and one at 47.4 is listed.
    if (w.x0 < margin - slack || w.y0 < margin - slack || w.x1 > pages.width - margin + slack ||
        w.y1 > pages.height - margin + slack) {
      out.push_back(Describe(w));
    }
  }
  return out;
}

std::vector<std::string> OverlappingWords(const PdfPages& pages, double slack) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < pages.words.size(); ++i) {
    const PdfWord& a = pages.words[i];
    // Stops at the first word of another page, so a pair is compared once and within its page.
    for (std::size_t j = i + 1; j < pages.words.size() && pages.words[j].page == a.page; ++j) {
      const PdfWord& b = pages.words[j];
      // The shared width, negative when the boxes stand apart: 10 to 20 and 19 to 30 share 1.
      // Neighbours on a line may share height, so both directions must exceed the slack.
      const double dx = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
      const double dy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
      if (dx > slack && dy > slack) out.push_back(Describe(a) + "  ×  " + Describe(b));
    }
  }
  return out;
}

}  // namespace rt8100::test
