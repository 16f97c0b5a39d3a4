/*
 * The user is named by the effective id, then by $USER, then as a number; a host name that cannot
 * be read comes back empty.
 */
#include "app/db/sql_session.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace zoral::app {

std::string OsUser() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  return "uid " + std::to_string(geteuid());
}

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte stays zero, so a name cut short still ends.
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace zoral::app
