// dod-xm: inspect, render and play XM modules (commands arrive with the player).
#include <cstdio>

int main() {
  std::fprintf(stderr, "dod-xm: no commands yet\n");
  return 1;
}
