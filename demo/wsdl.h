#pragma once
#include <string>

namespace cheyuan::demo {

// The service description (WSDL 1.1, rpc/encoded) with the SOAP address at
// http://<host_port><SOAP path>.
std::string ServiceDescription(const std::string& host_port);

}  // namespace cheyuan::demo
