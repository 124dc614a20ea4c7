// The desktop program's entry point.
#include <cstdio>

int main() {
  std::fprintf(stderr, "Vendoria: fenêtre pas encore disponible\n");
  return 1;
}
