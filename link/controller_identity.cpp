/*
 * Builds a text name for a link and joins it with a controller's group and ID. LinkName picks the
 * form by the kind of link: a serial name follows symbolic links to the device and prefers an
 * entry of the by-id folder, and a TCP name resolves the host to a numeric address. A path or host
 * that cannot be resolved is used as given, so no error is reported. LinkFolderName reduces such a
 * name to a few plain characters.
 */
#include "link/controller_identity.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "link/serial_port.h"

namespace rt8100 {

namespace {

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates its result, which the unique_ptr releases with free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real != nullptr ? std::string(real.get()) : path;
}

std::string ThisHost() {
  // The last byte is zeroed and not offered to gethostname, so even a name that fills the rest
  // stays terminated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

std::string SerialLinkName(const std::string& port, const std::string& by_id_folder) {
  // "COM1" and the like name a device as the console's port list does.
  const std::string device = RealPath(SerialDevicePath(port));
  if (DIR* dir = ::opendir(by_id_folder.c_str()); dir != nullptr) {
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string link = by_id_folder + "/" + name;
      // Several names for one device (if-numbers of a hub): the first in
      // byte order, so that every run picks the same one.
      if (RealPath(link) == device && (found.empty() || link < found)) found = link;
    }
    ::closedir(dir);
    if (!found.empty()) return "serial:" + found;
  }
  // A path such as /dev/ttyS0 can exist on many machines, so the host name goes in front of it.
  return "serial:" + ThisHost() + ":" + device;
}

std::string TcpLinkName(const std::string& host, int port) {
  std::string address = host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
    char text[INET6_ADDRSTRLEN] = {};
    // The address the connect tries first: the one the link reaches.
    const void* raw =
        found->ai_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
    if (::inet_ntop(found->ai_family, raw, text, sizeof text) != nullptr) {
      // The brackets keep the colons of an IPv6 address apart from the one before the port, as in
      // "tcp:[::1]:2001".
      address = found->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : text;
    }
    ::freeaddrinfo(found);
  }
  return "tcp:" + address + ":" + std::to_string(port);
}

std::string LinkName(const LinkSettings& settings) {
  return settings.kind == LinkKind::kTcp ? TcpLinkName(settings.host, settings.tcp_port)
                                         : SerialLinkName(settings.serial_port);
}

std::string IdentityText(const ControllerIdentity& identity) {
  const std::string address =
      std::to_string(identity.address.group) + ":" + std::to_string(identity.address.id);
  return identity.link.empty() ? address : identity.link + " " + address;
}

std::string LinkFolderName(std::string_view link) {
  std::string out;
  for (char c : link) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-';
    if (keep) {
      out += c;
    } else if (out.empty() || out.back() != '_') {
      // A run of other characters becomes a single underscore: "serial:/dev/ttyS0" gives
      // "serial_dev_ttyS0".
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  // Reached with nothing left when the link is empty or holds no character that is kept.
  return out.empty() ? "unknown-link" : out;
}

}  // namespace rt8100
