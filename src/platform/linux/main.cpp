// The program's entry on Linux: the Linux PC runs it. No command line is read.
#include "platform/linux/linux_pc.h"

int main() {
  return sigzeit::pc::linux_pc::run();
}
