// The log lines the grant jobs share, with their fixed columns counted in
// GB2312 bytes as the job windows have always shown them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "commands/users.h"

namespace rt8100::jobs::grant_lines {

// "%Ns" and "%-Ns" with N counted in GB2312 bytes.
std::string Right(std::string_view text, std::size_t width);
std::string Left(std::string_view text, std::size_t width);
// A storage position right-aligned in four columns.
std::string PositionText(int position);
// "  读取第    3 位用户,卡号：..." for a user the export read.
std::string ReadLine(int position, const UserGrant& user);
std::string ReadFailureLine(int position, CommandResult result);
// "  增加 用户ID:... 卡号:... 成功" or the controller's reason.
std::string AddLine(const std::string& user_id, const std::string& card, CommandResult result);
std::string FileFailureLine(const char* what, const std::string& path, const std::string& reason);
// "position 3 failed 2 times in a row"
std::string FailedInARow(int position, int failures);

}  // namespace rt8100::jobs::grant_lines
