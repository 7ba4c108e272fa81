// Entry point: the demo on the real screen. It takes no arguments, shows no
// messages and always ends with exit code 0.
#include "demo/script.h"

int main() {
  DemoOptions options;
  return DemoRun(options);
}
