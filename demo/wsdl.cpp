/*
 * Writes the WSDL document from the operation table. It makes three passes over the same table:
 * request and response messages, portType operations referring to them, and binding operations
 * that declare each one rpc/encoded. A single service port follows. The message names tie the
 * first two passes together, so both must walk the table in the same order with the same counter.
 */
#include "wsdl.h"

#include "soap.h"
#include "text_codec.h"

namespace cheyuan::demo {
namespace {

// Every type that is not Int is declared as xs:string.
const char* XsdType(ParamType type) { return type == ParamType::Int ? "xs:int" : "xs:string"; }

// Input and output use the same encoded body, with the contract namespace as the RPC element
// namespace.
std::string SoapBody() {
    return std::string("<soap:body use=\"encoded\" encodingStyle=\"") + kEncodingNamespace + "\" namespace=\"" +
           kContractNamespace + "\"/>";
}

}  // namespace

std::string ServiceDescription(const std::string& host_port) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "name=\"IQuorWebServiceservice\" targetNamespace=\"http://tempuri.org/\" xmlns:tns=\"http://tempuri.org/\" "
           "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
           "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
    // Each message name is the operation name followed by its position. For example, an operation
    // X at index 2 gets X2Request and X2Response.
    int index = 0;
    for (const OperationDef& op : Operations()) {
        std::string stem = std::string(op.name) + std::to_string(index++);
        out += "  <message name=\"" + stem + "Request\">\n";
        for (const ParamDef& p : op.params) {
            out += "    <part name=\"" + std::string(p.name) + "\" type=\"" + XsdType(p.type) + "\"/>\n";
        }
        out += "  </message>\n";
        out += "  <message name=\"" + stem + "Response\">\n";
        out += "    <part name=\"return\" type=\"" + std::string(op.int_result ? "xs:int" : "xs:string") + "\"/>\n";
        out += "  </message>\n";
    }
    out += "  <portType name=\"IQuorWebService\">\n";
    // The counter restarts so that the portType names the same stems as the message pass.
    index = 0;
    for (const OperationDef& op : Operations()) {
        std::string stem = std::string(op.name) + std::to_string(index++);
        out += "    <operation name=\"" + std::string(op.name) + "\">\n";
        out += "      <input message=\"tns:" + stem + "Request\"/>\n";
        out += "      <output message=\"tns:" + stem + "Response\"/>\n";
        out += "    </operation>\n";
    }
    out += "  </portType>\n";
    out += "  <binding name=\"IQuorWebServicebinding\" type=\"tns:IQuorWebService\">\n";
    out += "    <soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
    for (const OperationDef& op : Operations()) {
        out += "    <operation name=\"" + std::string(op.name) + "\">\n";
        // The soapAction is the contract namespace, then '#', then the operation name.
        out += "      <soap:operation soapAction=\"" + std::string(kContractNamespace) + "#" + op.name +
               "\" style=\"rpc\"/>\n";
        out += "      <input>" + SoapBody() + "</input>\n";
        out += "      <output>" + SoapBody() + "</output>\n";
        out += "    </operation>\n";
    }
    out += "  </binding>\n";
    out += "  <service name=\"IQuorWebServiceservice\">\n";
    out += "    <port name=\"IQuorWebServicePort\" binding=\"tns:IQuorWebServicebinding\">\n";
    // host_port is escaped so that quotes or ampersands in it cannot break the attribute.
    // Operation and parameter names come from the constant table and are written unescaped.
    out += "      <soap:address location=\"http://" + XmlEscape(host_port) + kSoapPath + "\"/>\n";
    out += "    </port>\n";
    out += "  </service>\n";
    out += "</definitions>\n";
    return out;
}

}  // namespace cheyuan::demo
