#include <iostream>

int main() {
  std::cerr << "The server's main module is not assembled yet.\n";
  return 1;
}
