#pragma once
// The namespaces of SOAP 1.1 RPC/encoded messages, shared by the request writer and the
// reply reader (which checks the envelope's).

namespace cheyuan::soap {

inline constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kSchemaNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kSchemaInstanceNs = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace cheyuan::soap
