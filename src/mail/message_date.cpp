#include "mail/message_date.hh"

#include <cmath>
#include <cstdio>

namespace tavimo {

std::string date_and_time(const LocalTime& t, bool british) {
  int secs = static_cast<int>(std::floor(t.seconds));
  if (secs > 86399) secs = 86399;
  char buf[32];
  int a = british ? t.day : t.month;
  int b = british ? t.month : t.day;
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d  %02d:%02d:%02d", a % 100, b % 100, t.year % 100,
                secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

}  // namespace tavimo
