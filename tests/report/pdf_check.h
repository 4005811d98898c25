// Reading a PDF back as a reader would: its words with their boxes, its
// text, its fonts and its page count, through poppler's tools.
#pragma once

#include <string>
#include <vector>

namespace rt8100::test {

struct PdfWord {
  int page = 0;  // 1..
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

struct PdfPages {
  double width = 0, height = 0;
  std::vector<PdfWord> words;
  int pages = 0;
};

// The standard output of a shell command (its arguments quoted by the caller).
std::string CommandOutput(const std::string& command);
std::string ShellQuote(const std::string& text);

PdfPages ReadWords(const std::string& pdf);
std::string PdfText(const std::string& pdf);
std::string PdfFonts(const std::string& pdf);

// Words that stand outside the margins, and pairs of words whose boxes
// overlap by more than `slack` points both ways: each as a line of text,
// empty when there are none.
std::vector<std::string> WordsOutside(const PdfPages& pages, double margin, double slack);
std::vector<std::string> OverlappingWords(const PdfPages& pages, double slack);

}  // namespace rt8100::test
