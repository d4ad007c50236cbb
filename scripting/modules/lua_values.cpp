#include "scripting/modules/lua_values.h"

#include <arpa/inet.h>

namespace tavrel {

LuaIp LuaIp::fromHostOrder(std::uint32_t address)
{
    LuaIp ip;
    for (int i = 0; i < 4; ++i)
        ip.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    return ip;
}

LuaIp LuaIp::fromString(const std::string& text)
{
    in_addr address{};
    if (inet_aton(text.c_str(), &address) == 0)
        return LuaIp{};
    return fromHostOrder(ntohl(address.s_addr));
}

std::uint32_t LuaIp::hostOrder() const
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::uint32_t LuaIp::networkOrder() const
{
    return htonl(hostOrder());
}

std::string LuaIp::toString() const
{
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

} // namespace tavrel
