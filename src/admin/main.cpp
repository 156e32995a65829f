// tavimo-admin: the administrator's tool for the post office.
#include <cstdio>

int main() {
  std::fputs("tavimo-admin: not built yet\n", stderr);
  return 1;
}
