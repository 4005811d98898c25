// The site file: a TOML inventory of a site's lines (an RS-485 bus behind a
// USB adapter or a serial server) and the controllers on each, so that a job
// can run over every controller of a site at once.
//
//     [site]
//     name = "head office"             # optional; the file's name otherwise
//
//     [[line]]
//     name = "bus-a"
//     serial = "/dev/ttyUSB0"          # or tcp = "192.0.2.15:2001"
//     baud = 9600                      # parity, timeout (ms) as the link options
//     controllers = [ { group = 0, id = 1, name = "正门" } ]
//
// Reading refuses what would make a run wrong or ambiguous, each with the
// line of the file it is on: keys nobody reads (a misspelt "timout" would
// otherwise be silently ignored), two controllers at one address on one line
// (both would answer the same frames), two controllers of one name (their
// output files and --only would be ambiguous), two lines on one device (two
// workers would fight over one half-duplex bus).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/line/bus_scan.h"
#include "jobs/site/site_settings.h"
#include "link/link_open.h"
#include "link/request.h"

namespace rt8100::jobs {

struct SiteController {
  ControllerAddress address;
  std::string name;  // may be empty
  int file_line = 0;
  SettingMap settings;  // its own wanted settings
};

struct SiteLine {
  std::string name;
  LinkSettings link;
  std::vector<SiteController> controllers;
  int file_line = 0;
  SettingMap settings;  // wanted for its controllers
};

struct Site {
  // [site] name: what records, reports and rows call the site. LoadSite
  // gives a file without one its file name less ".toml".
  std::string name;
  std::vector<SiteLine> lines;
  SettingMap defaults;  // [defaults]: wanted for every controller
};

struct SiteError {
  int file_line = 0;  // 0 when the error belongs to no line of the file
  std::string message;
};

// "line 7: ..." or the message alone.
std::string SiteErrorText(const SiteError& error);

// Reads a site from TOML text; every error found is listed (a TOML syntax
// error stops the reading at once). True when there is none.
bool ParseSite(std::string_view text, Site& site, std::vector<SiteError>& errors);
// The same from a file; a file that cannot be read is one error.
bool LoadSite(const std::string& path, Site& site, std::vector<SiteError>& errors);

// A site file is a few kB; anything larger is not one.
inline constexpr std::size_t kMaxSiteFileBytes = 1024 * 1024;
// Reads a regular file of at most kMaxSiteFileBytes into `text`; anything
// else (a folder, a FIFO, a device, a larger file) is refused without
// waiting or reading it whole. "" when read, else why not.
std::string ReadSiteBytes(const std::string& path, std::string& text);

// "office" of ".../office.toml".
std::string SiteNameOfFile(const std::string& path);

// The site as a file ParseSite reads back; controllers without a name are
// written without one.
std::string SiteText(const Site& site);

// One line of what a scan of `link`'s device found, named `name`, at the
// setting most controllers answered at (a bus has one setting; finds at
// another are counted in `left_out`, to be looked into, not listed).
SiteLine LineFromScan(const std::vector<ScanFind>& finds, const LinkSettings& link,
                      const std::string& name, int& left_out);

// What a controller is called in rows and file names: its name, or "G-ID".
std::string ControllerLabel(const SiteController& controller);
// "G-ID"
std::string AddressLabel(ControllerAddress address);

// A name usable as one file name component: path separators, control
// characters and the characters other systems refuse become "_"; "", "."
// and ".." become "_". UTF-8 letters stay.
std::string SafeFileName(std::string_view name);

}  // namespace rt8100::jobs
