/*
 * Records TCP traffic on the loopback interface as timelines of byte offsets, one for each
 * direction of a connection. A thread walks a ring shared with the kernel in capture(), take()
 * finds the connection by its ports, and Stream puts the bytes in order and counts WebSocket
 * binary payload. The connection lists have no lock: the capture thread alone uses them until
 * stop() has joined it and moves the results out. portsOf() stands apart and looks up a process's
 * ports in /proc.
 */
#include "bench/relay/LoopbackCapture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace halvex::bench {

namespace {

// Reads errno, so no call that could change it may come between the failure and this.
[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// One direction's bytes in order, cut into WebSocket frames past the HTTP upgrade when they are a
// WebSocket's. Only frame headers are looked at; payloads are skipped by their length.
struct LoopbackCapture::Stream {
    // No upgrade in the first bytes means the stream is not a WebSocket's.
    static constexpr std::uint64_t upgradeLimit = 16384;
    // After the upgrade, header and payload alternate. Nothing leads out of other: binary bytes
    // are no longer counted there, while segments are still recorded.
    enum class State { upgrade, header, payload, other };

    Direction direction;
    // The sequence number of the first data byte, one past the SYN's, because a SYN uses up a
    // number itself.
    std::uint32_t first = 0;
    std::uint64_t next = 0;
    State state = State::upgrade;
    std::uint32_t upgradeTail = 0;
    std::uint64_t upgradeSeen = 0;
    // The longest header: 2 fixed bytes, 8 of length and 4 of mask.
    std::array<std::uint8_t, 14> header{};
    std::size_t headerSize = 0;
    std::uint64_t remaining = 0;
    bool binaryMessage = false;
    bool binaryFrame = false;
    std::uint64_t binary = 0;

    void add(std::int64_t nanoseconds, std::uint32_t sequence, const std::uint8_t* data, std::size_t size) {
        // Unsigned subtraction carries the offset over a wrap of the sequence number: first
        // 0xfffffff0 and sequence 0x10 give 0x20.
        std::uint64_t offset = std::uint32_t(sequence - first);
        // A resent segment whose bytes were all counted before adds nothing, so the first
        // sending's time stands.
        if (offset + size <= next) {
            return;
        }
        // Missed bytes may have held a frame header, so the frame boundaries are lost and parsing
        // ends for good; offsets go on from the new position.
        if (offset > next) {
            direction.broken = true;
            state = State::other;
            next = offset;
        }
        // A segment can repeat old bytes and bring new ones: with next at 100, offset 80 and size
        // 50, 20 bytes are skipped, 30 parsed and next becomes 130.
        auto skip = static_cast<std::size_t>(next - offset);
        parse(data + skip, size - skip);
        next = offset + size;
        direction.segments.push_back({nanoseconds, next, binary});
    }

    void parse(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            switch (state) {
                case State::other:
                    return;
                case State::upgrade:
                    // The tail keeps the last four bytes, so the blank line that ends the HTTP
                    // header is found even when it is split between segments.
                    upgradeTail = upgradeTail << 8 | *data++;
                    --size;
                    if (upgradeTail == 0x0d0a0d0a) {
                        state = State::header;
                    } else if (++upgradeSeen > upgradeLimit) {
                        state = State::other;
                    }
                    break;
                case State::header:
                    header[headerSize++] = *data++;
                    --size;
                    headerEnded();
                    break;
                case State::payload: {
                    // A segment may end inside a payload or run on into the next frame, so the
                    // smaller count is taken and the loop goes on with the rest.
                    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, size));
                    if (binaryFrame) {
                        binary += count;
                    }
                    remaining -= count;
                    data += count;
                    size -= count;
                    if (remaining == 0) {
                        state = State::header;
                    }
                    break;
                }
            }
        }
    }

    void headerEnded() {
        if (headerSize < 2) {
            return;
        }
        // Called after each header byte, this returns until the header is whole. A 7-bit length of
        // 126 or 127 puts the real one in the next 2 or 8 bytes, and the top bit adds a mask: a
        // second byte of 0xfe needs 2 + 2 + 4 = 8 bytes.
        std::size_t lengthBytes = (header[1] & 0x7f) == 126 ? 2 : (header[1] & 0x7f) == 127 ? 8 : 0;
        std::size_t needed = 2 + lengthBytes + ((header[1] & 0x80) ? 4 : 0);
        if (headerSize < needed) {
            return;
        }
        std::uint64_t length = header[1] & 0x7f;
        if (lengthBytes > 0) {
            length = 0;
            // The length is big-endian: bytes 0x01 and 0x00 give 256.
            for (std::size_t index = 0; index < lengthBytes; ++index) {
                length = length << 8 | header[2 + index];
            }
        }
        int opcode = header[0] & 0x0f;
        if (opcode != 0) {
            binaryMessage = opcode == 2;
        }
        binaryFrame = opcode == 2 || (opcode == 0 && binaryMessage);
        headerSize = 0;
        remaining = length;
        state = length > 0 ? State::payload : State::header;
    }
};

// The client is the side that sent the SYN. The map holds plain pointers to these, which stay
// valid as owned_ grows because each is allocated on its own.
struct LoopbackCapture::Tracked {
    std::uint16_t clientPort = 0;
    std::uint16_t serverPort = 0;
    Stream toServer;
    Stream toClient;
};

LoopbackCapture::LoopbackCapture() {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) {
        fail("a packet socket (root or CAP_NET_RAW is needed)");
    }
    // A ring the kernel fills and hands over a block at a time: the senders on the path are not made to
    // wake this thread for every packet, which would slow the very path measured.
    int version = TPACKET_V3;
    tpacket_req3 ring{};
    ring.tp_block_size = blockSize;
    ring.tp_block_nr = blockCount;
    ring.tp_frame_size = 1 << 16;
    // Has to agree with the block figures or the kernel refuses the ring: 4 MiB / 65,536 is 64
    // frames a block, times 32 blocks is 2048.
    ring.tp_frame_nr = blockSize / ring.tp_frame_size * blockCount;
    // In milliseconds: a block that is not full is handed over after this time, so sparse traffic
    // does not wait for 4 MiB to gather.
    ring.tp_retire_blk_tov = 20;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    // The version goes first, because it decides how the kernel reads the ring request after it.
    if (::setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        ::setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &ring, sizeof ring) != 0 ||
        (ring_ = ::mmap(nullptr, std::size_t(blockSize) * blockCount, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        0)) == MAP_FAILED ||
        address.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Kept because close may change errno before fail reads it.
        int error = errno;
        ::close(fd_);
        errno = error;
        fail("the loopback capture");
    }
    thread_ = std::thread([this] { capture(); });
}

LoopbackCapture::~LoopbackCapture() {
    stop();
}

std::vector<LoopbackCapture::Connection> LoopbackCapture::stop() {
    // True on the first call only; a later one, the destructor's included, skips the teardown and
    // returns an empty list.
    if (thread_.joinable()) {
        stopping_ = true;
        // The thread has to end before the ring is unmapped and the lists are read.
        thread_.join();
        tpacket_stats_v3 statistics{};
        socklen_t size = sizeof statistics;
        if (::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &statistics, &size) == 0) {
            // The kernel's count is fetched only here, so dropped() is 0 until the capture has
            // been stopped.
            dropped_ += statistics.tp_drops;
        }
        ::munmap(ring_, std::size_t(blockSize) * blockCount);
        ::close(fd_);
    }
    std::vector<Connection> connections;
    for (auto& tracked : owned_) {
        connections.push_back({tracked->clientPort, tracked->serverPort,
                               std::move(tracked->toServer.direction),
                               std::move(tracked->toClient.direction)});
    }
    owned_.clear();
    tracked_.clear();
    return connections;
}

void LoopbackCapture::capture() {
    // Bound to IP packets, the socket sees each loopback packet once, as it arrives, which on loopback
    // happens within the sender's system call.
    for (unsigned index = 0;; index = (index + 1) % blockCount) {
        auto* block = reinterpret_cast<tpacket_block_desc*>(static_cast<std::uint8_t*>(ring_) +
                                                            std::size_t(index) * blockSize);
        // The kernel hands blocks over in ring order, so waiting for this one is enough. The stop
        // flag is looked at only when no block is ready, and the 50 ms limit on poll keeps it from
        // going unseen on a quiet interface.
        while (!(block->hdr.bh1.block_status & TP_STATUS_USER)) {
            if (stopping_) {
                return;
            }
            pollfd ready{fd_, POLLIN | POLLERR, 0};
            ::poll(&ready, 1, 50);
        }
        auto* packet = reinterpret_cast<const std::uint8_t*>(block) + block->hdr.bh1.offset_to_first_pkt;
        for (unsigned count = 0; count < block->hdr.bh1.num_pkts; ++count) {
            const auto* header = reinterpret_cast<const tpacket3_hdr*>(packet);
            // Widened before the multiplication, as the seconds field has 32 bits: 3 s and 5 ns
            // give 3,000,000,005.
            take(std::int64_t(header->tp_sec) * 1'000'000'000 + header->tp_nsec, packet + header->tp_mac,
                 header->tp_snaplen);
            packet += header->tp_next_offset;
        }
        // Comes after the last packet is read, since the kernel may overwrite the block from here
        // on.
        block->hdr.bh1.block_status = TP_STATUS_KERNEL;
    }
}

void LoopbackCapture::take(std::int64_t nanoseconds, const std::uint8_t* packet, std::size_t size) {
    if (size < sizeof(ether_header) + sizeof(iphdr)) {
        return;
    }
    const auto* ip = reinterpret_cast<const iphdr*>(packet + sizeof(ether_header));
    std::size_t ipSize = ip->ihl * 4u;
    std::size_t total = ntohs(ip->tot_len);
    // The captured bytes have to cover the whole IP packet, and that has to have room for a TCP
    // header, before the header is read.
    if (ip->protocol != IPPROTO_TCP || total > size - sizeof(ether_header) ||
        total < ipSize + sizeof(tcphdr)) {
        return;
    }
    const auto* tcp = reinterpret_cast<const tcphdr*>(reinterpret_cast<const std::uint8_t*>(ip) + ipSize);
    std::size_t tcpSize = tcp->doff * 4u;
    if (total < ipSize + tcpSize) {
        return;
    }
    auto source = ntohs(tcp->source);
    auto destination = ntohs(tcp->dest);
    auto sequence = ntohl(tcp->seq);
    // Client 40000 and server 80 give 40000 × 65,536 + 80 = 2,621,440,080; addresses play no part.
    auto key = [](std::uint16_t client, std::uint16_t server) {
        return std::uint32_t(client) << 16 | server;
    };
    if (tcp->syn && !tcp->ack) {
        owned_.push_back(std::make_unique<Tracked>());
        auto* tracked = owned_.back().get();
        tracked->clientPort = source;
        tracked->serverPort = destination;
        tracked->toServer.first = sequence + 1;
        // A later SYN on the same ports points the map at the new entry; the older one stays in
        // owned_ and is still returned.
        tracked_[key(source, destination)] = tracked;
        return;
    }
    Stream* stream = nullptr;
    if (auto found = tracked_.find(key(source, destination)); found != tracked_.end()) {
        stream = &found->second->toServer;
    } else if (auto back = tracked_.find(key(destination, source)); back != tracked_.end()) {
        stream = &back->second->toClient;
        // The server's SYN-ACK sets the start of its own direction, which the offsets of its data
        // are measured from.
        if (tcp->syn) {
            stream->first = sequence + 1;
            return;
        }
    }
    // A total of 1500 with headers of 20 and 32 leaves 1448 bytes. Bare acknowledgements leave 0
    // and are not recorded.
    std::size_t payload = total - ipSize - tcpSize;
    if (stream && payload > 0) {
        stream->add(nanoseconds, sequence, reinterpret_cast<const std::uint8_t*>(tcp) + tcpSize, payload);
    }
}

std::vector<std::uint16_t> portsOf(int pid) {
    std::set<std::string> inodes;
    std::error_code error;
    // With the error code passed, a process whose directory cannot be opened gives an empty loop,
    // and so an empty result.
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[")) {
            // Cuts off the 8 characters in front and the closing bracket: "socket:[12345]" has 14,
            // so 14 - 9 = 5 are kept.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<std::uint16_t> ports;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
            inode;
        if (inodes.contains(inode)) {
            // The port is the hexadecimal part after the colon: 1F90 gives 8080. A port shared by
            // several sockets, such as a listener and its accepted connections, is listed once for
            // each.
            ports.push_back(
                static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

}  // namespace halvex::bench
