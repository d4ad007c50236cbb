/*
 * Converts adapters to and from their rapidjson settings records. adapterToJson writes one fixed
 * set of camelCase keys. The readers go through AdapterReader in a fixed key order, accept both
 * snake_case and camelCase names, and collect unparsable addresses so the warning can name the
 * adapter. adaptersFromJson replaces the registry's list. Each reading entry point stops on a
 * std::exception and keeps what it had already read.
 */
#include "tiles/adapter_record.h"

#include "foundation/message_hub.h"
#include "tiles/adapter.h"
#include "tiles/adapter_registry.h"

#include <arpa/inet.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Bounds applied when octets and the automatic flow amount are read.
constexpr std::int32_t MinOctet = 1;
constexpr std::int32_t MaxOctet = 32767;
constexpr std::int32_t MinAutoFlowAmount = 5;
constexpr std::int32_t MaxAutoFlowAmount = 10000;

void addInt(rapidjson::Value& json, const char* key, std::int32_t value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), rapidjson::Value(value), allocator);
}

void addText(rapidjson::Value& json, const char* key, const std::string& value, JsonAllocator& allocator)
{
    json.AddMember(rapidjson::StringRef(key), jsonString(value, allocator), allocator);
}

// Reads the record's keys one after the other, remembering the addresses it could not take so that
// they are reported once the record has told which adapter it is.
class AdapterReader {
public:
    AdapterReader(Adapter& adapter, const rapidjson::Value& json) : adapter_(adapter), json_(json) {}

    // Called once the record has been read.
    void reportBadAddresses() const
    {
        // The warning names the adapter by its description, or by its device name when the
        // description is empty.
        const std::string name = !adapter_.description.empty() ? adapter_.description : adapter_.deviceName;
        for (const std::string& key : badAddresses_)
            warnSetting(key.c_str(), "adapter '" + name + "' (" + adapter_.deviceName +
                                         "): not an IPv4 address, value kept");
    }

    void address(const char* key, std::uint32_t& field)
    {
        // An absent key leaves the field as it was and is not reported.
        const rapidjson::Value* member = jsonMember(json_, key);
        if (!member)
            return;
        in_addr parsed{};
        if (member->IsString() && inet_pton(AF_INET, member->GetString(), &parsed) == 1)
            field = parsed.s_addr; // network byte order, as the adapter keeps it
        else
            badAddresses_.emplace_back(key);
    }

    void flag(const char* key, bool& field) { readJsonBool(json_, key, field); }
    void text(const char* key, std::string& field) { readJsonString(json_, key, field); }
    void integer(const char* key, std::int32_t& field) { readJsonInt(json_, key, field); }
    void clamped(const char* key, std::int32_t& field, std::int32_t low, std::int32_t high)
    {
        readClampedInt(json_, key, field, low, high);
    }
    void octet(const char* key, std::uint16_t& field)
    {
        // Read through a 32-bit value clamped to 1..32767 so that it fits uint16; the field is
        // written only when readClampedInt returns true.
        std::int32_t value = field;
        if (readClampedInt(json_, key, value, MinOctet, MaxOctet))
            field = static_cast<std::uint16_t>(value);
    }

    // The addresses and names that both record forms carry, in their reading order.
    void commonKeys(const char* autoEnumerateKey, const char* sendVsyncKey)
    {
        // Addresses come first, then flags, then names. An optional alternate key is read after
        // its snake_case key, so when both are present the later read is the last write.
        address("ip", adapter_.ip);
        address("mask", adapter_.mask);
        address("proxy", adapter_.proxy);
        flag("auto_enumerate", adapter_.autoEnumerate);
        if (autoEnumerateKey)
            flag(autoEnumerateKey, adapter_.autoEnumerate);
        flag("send_vsync", adapter_.sendVsync);
        if (sendVsyncKey)
            flag(sendVsyncKey, adapter_.sendVsync);
        text("name", adapter_.description);
        text("device_name", adapter_.deviceName);
    }

private:
    Adapter& adapter_;
    const rapidjson::Value& json_;
    std::vector<std::string> badAddresses_;
};

void readAdapter(Adapter& a, const rapidjson::Value& json)
{
    AdapterReader r(a, json);
    // The camelCase spellings each follow their snake_case key.
    r.commonKeys("autoEnumerate", "sendVsync");
    r.text("deviceName", a.deviceName);
    // adapterToJson writes deviceName under uid, so this read restores it; uid is read after
    // deviceName.
    r.text("uid", a.deviceName);
    r.flag("use_dhcp", a.useDhcp);
    r.flag("useDhcp", a.useDhcp);
    // An atomic cannot bind to bool&, so the value is read into a local and stored back.
    bool useStrands = a.useStrands; // atomic: the enumeration writes it
    r.flag("use_strands", useStrands);
    r.flag("useStrands", useStrands);
    a.useStrands = useStrands;
    r.octet("min_octet", a.minOctet);
    r.octet("minOctet", a.minOctet);
    r.octet("max_octet", a.maxOctet);
    r.octet("maxOctet", a.maxOctet);
    r.integer("flow_control", a.flowControl);
    r.integer("flowControl", a.flowControl);
    r.integer("flow_amount", a.flowAmount);
    r.integer("flowAmount", a.flowAmount);
    // The automatic flow amount is clamped to 5..10000; adapterToJson saves currentFlowAmount
    // under this key.
    r.clamped("autoFlowAmount", a.autoFlowAmount, MinAutoFlowAmount, MaxAutoFlowAmount);
    r.integer("missing", a.missing);
    // A reversed range is put in order: min 200 and max 20 become 20 and 200.
    if (a.maxOctet < a.minOctet)
        std::swap(a.minOctet, a.maxOctet);
    // Reported last, so the name and device name read above appear in the warnings.
    r.reportBadAddresses();
}

} // namespace

rapidjson::Value adapterToJson(const Adapter& a, JsonAllocator& allocator)
{
    rapidjson::Value json(rapidjson::kObjectType);
    addText(json, "ip", ipv4ToString(a.ip), allocator);
    addText(json, "gateway", ipv4ToString(a.gateway), allocator);
    addText(json, "mask", ipv4ToString(a.mask), allocator);
    addText(json, "proxy", ipv4ToString(a.proxy), allocator);
    json.AddMember("autoEnumerate", a.autoEnumerate, allocator);
    json.AddMember("sendVsync", a.sendVsync, allocator);
    addText(json, "name", a.description, allocator);
    addText(json, "uid", a.deviceName, allocator);
    // friendlyName falls back to the description when it is empty.
    addText(json, "friendlyName", a.friendlyName.empty() ? a.description : a.friendlyName, allocator);
    json.AddMember("useDhcp", a.useDhcp, allocator);
    json.AddMember("useStrands", a.useStrands.load(), allocator);
    // The uint16 octets are widened to unsigned to make rapidjson numeric values.
    json.AddMember("minOctet", rapidjson::Value(static_cast<unsigned>(a.minOctet)), allocator);
    json.AddMember("maxOctet", rapidjson::Value(static_cast<unsigned>(a.maxOctet)), allocator);
    addInt(json, "flowControl", a.flowControl, allocator);
    addInt(json, "flowAmount", a.flowAmount, allocator);
    // The value automatic flow control last reached becomes the starting value when read back.
    addInt(json, "autoFlowAmount", a.currentFlowAmount, allocator);
    addInt(json, "missing", a.missing, allocator);
    return json;
}

rapidjson::Value adaptersToJson(const AdapterRegistry& registry, JsonAllocator& allocator)
{
    rapidjson::Value list(rapidjson::kArrayType);
    for (const auto& adapter : registry.adapters)
        if (adapter)
            list.PushBack(adapterToJson(*adapter, allocator), allocator);
    return list;
}

void adapterFromJson(Adapter& adapter, const rapidjson::Value& value)
{
    // An exception leaves the record half read, and readAdapter's bad-address report is then
    // skipped.
    try {
        readAdapter(adapter, value);
    } catch (const std::exception&) {
        // The keys read before the failure stay.
    }
}

void adaptersFromJson(AdapterRegistry& registry, const rapidjson::Value& value)
{
    // The old list is dropped first, so a value that is not an array leaves the registry empty.
    registry.adapters.clear();
    if (!value.IsArray())
        return;
    try {
        for (const rapidjson::Value& element : value.GetArray()) {
            if (!element.IsObject()) {
                warnSetting("adapters", "an entry that is not an object was skipped");
                continue;
            }
            auto adapter = std::make_shared<Adapter>();
            // The adapter is added before its record is read, so a partly read record still keeps
            // its adapter in the list.
            registry.adapters.push_back(adapter);
            adapterFromJson(*adapter, element);
        }
    } catch (const std::exception&) {
        // The adapters appended so far stay.
    }
}

bool legacyAdapterKeysFromJson(Adapter& adapter, const rapidjson::Value& value)
{
    try {
        AdapterReader reader(adapter, value);
        // No alternate keys are read here: this form carries only the keys shared by both record
        // forms.
        reader.commonKeys(nullptr, nullptr);
        reader.reportBadAddresses();
    } catch (const std::exception&) {
        return false; // what was read stays
    }
    return true;
}

} // namespace tavrel
