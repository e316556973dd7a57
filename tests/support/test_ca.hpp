#pragma once
// A throwaway certificate authority and a server certificate it signed for 127.0.0.1, made
// in-process with OpenSSL: loopback HTTPS servers that a client trusts through the CA file
// alone, never through the machine's trust store.
//
//   TestCa ca = TestCa::make(tmp / "ca");
//   HttpServer server({}, ca);        // https://127.0.0.1:<port>
//   syncer.set_ca_file(ca.ca_file);
#include <filesystem>

namespace varnok::test {

struct TestCa {
  std::filesystem::path ca_file;    // the authority's certificate (PEM)
  std::filesystem::path cert_file;  // the server's certificate, for IP 127.0.0.1 (PEM)
  std::filesystem::path key_file;   // the server's private key (PEM)

  // Writes the three files into dir (created when missing); throws on failure.
  static TestCa make(const std::filesystem::path& dir);
};

}  // namespace varnok::test
