#pragma once
// A self-signed CA certificate the enterprise Wi-Fi tests hand over as the file a person chose.
#include <string_view>

namespace os_actions::network::testing {

inline constexpr std::string_view kCaPem = R"(-----BEGIN CERTIFICATE-----
MIIBhzCCAS2gAwIBAgIUPtxnBWAEOljjWaR1+nxkJU1/oNUwCgYIKoZIzj0EAwIw
GTEXMBUGA1UEAwwOQ2FtcHVzIFRlc3QgQ0EwHhcNMjYxMjE0MTYyMjE4WhcNMzYx
MjExMTYyMjE4WjAZMRcwFQYDVQQDDA5DYW1wdXMgVGVzdCBDQTBZMBMGByqGSM49
AgEGCCqGSM49AwEHA0IABP2AkF1KYmT7Q+5N2Y76M4bMDEEOXLGK50JoI+1xcfQk
zgSTzD5MyS+xFg3RNmoO66AcKnJzc0PZ5HQELuX+52ejUzBRMB0GA1UdDgQWBBR8
0eU5nTXFXCMFkEkplkcVpU516zAfBgNVHSMEGDAWgBR80eU5nTXFXCMFkEkplkcV
pU516zAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIE/MgYJWAnLb
CwvvnUIMLItM861wKrt+JaMMK3f75wVUAiEAk4sIFtbgpnvkj4sbypjAg4cGfOPb
/Mg0caOmcQ3SWSk=
-----END CERTIFICATE-----
)";

}  // namespace os_actions::network::testing
