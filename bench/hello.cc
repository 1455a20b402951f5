// The start-up baseline: a plain C++ program that prints one line.
#include <cstdio>

int main() {
  std::puts("hello");
  return 0;
}
