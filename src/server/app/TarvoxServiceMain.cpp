#include "uTarvoxService.h"

int main(int argc, char** argv) {
  // The server's main module is not assembled yet: the hooks stay empty and the server modes
  // say so.
  return tarvox::RunTarvoxService(argc, argv, tarvox::TServiceHooks{});
}
