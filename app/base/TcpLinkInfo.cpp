#include "app/base/TcpLinkInfo.h"

// The C library's own header has only the older fields; the kernel's has the delivery rate.
#include <linux/in.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace halvex {

std::optional<TcpLinkInfo> TcpLinkInfo::of(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return std::nullopt;
    }
    TcpLinkInfo found;
    found.bytesAcknowledged = info.tcpi_bytes_acked;
    found.notSent = info.tcpi_notsent_bytes;
    found.deliveryRate = info.tcpi_delivery_rate;
    found.applicationLimited = info.tcpi_delivery_rate_app_limited != 0;
    found.roundTrip = std::chrono::microseconds(info.tcpi_rtt);
    return found;
}

std::uint64_t TcpLinkInfo::unread(int socket) {
    int count = 0;
    return ioctl(socket, SIOCINQ, &count) == 0 && count > 0 ? std::uint64_t(count) : 0;
}

}  // namespace halvex
