// Serves a folder with the phone transfer server on 127.0.0.1 and prints its address;
// runs until standard input is closed.
#include <cstdio>
#include <iostream>

#include "varnok/phone/phone.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: phone_serve <folder>\n";
    return 2;
  }
  auto server = varnok::phone::PhoneServer::start_on(argv[1], "127.0.0.1");
  if (!server) {
    std::cerr << server.error().full() << "\n";
    return 1;
  }
  std::cout << server->url() << std::endl;
  while (std::getchar() != EOF) {
  }
  return 0;
}
