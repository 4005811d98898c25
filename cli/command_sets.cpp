/*
 * Fills the command table set by set; since the table appends, the order of these calls is the
 * order in which the help lists the commands.
 */
#include "cli/cli_command.h"

namespace rt8100::cli {

void RegisterCommands(CommandTable& table) {
  AddControllerCommands(table);
  AddRawCommand(table);
  AddCardCommands(table);
  AddParameterJobCommands(table);
  AddGrantCommands(table);
  AddSafeWriteCommands(table);
  AddWatchCommands(table);
  AddScanCommand(table);
  AddDoctorCommand(table);
  AddRecordJobCommands(table);
  AddCaptureCommand(table);
  AddSiteCommands(table);
  AddRecordQueryCommand(table);
}

}  // namespace rt8100::cli
