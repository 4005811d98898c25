// The site reader's hook for the settings tables; only the site reader and
// the settings reader see the TOML library.
#pragma once

#include <toml++/toml.h>
#include <string>
#include <vector>

#include "jobs/site/site_file.h"

namespace rt8100::jobs {

// Reads a [defaults] table or a `settings` table into `into`, each refused
// key or value an error with its line; `where` names the table in them.
void ReadSettingsTable(const toml::node& node, const std::string& where, SettingMap& into,
                       std::vector<SiteError>& errors);

}  // namespace rt8100::jobs
