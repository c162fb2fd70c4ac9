#include "platform/linux/linux_connectivity.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

#ifndef ARPHRD_RAWIP
#define ARPHRD_RAWIP 519
#endif

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error socketError(const char* what) {
  return Error::socket(std::string("netlink ") + what + ": " + std::strerror(errno));
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
bool oneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// Reads the IFLA_* attributes of one RTM_NEWLINK message.
LinkInfo parseLink(const nlmsghdr* h) {
  const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  LinkInfo link;
  link.index = ifi->ifi_index;
  link.type = ifi->ifi_type;
  link.flags = ifi->ifi_flags;
  int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*ifi)));
  for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFLA_IFNAME) {
      link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                       strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
    } else if (a->rta_type == IFLA_LINKINFO) {
      int inner = static_cast<int>(RTA_PAYLOAD(a));
      for (const rtattr* b = static_cast<const rtattr*>(RTA_DATA(a)); RTA_OK(b, inner);
           b = RTA_NEXT(b, inner)) {
        if (b->rta_type == IFLA_INFO_KIND) {
          const auto* s = static_cast<const char*>(RTA_DATA(b));
          link.infoKind.assign(s, strnlen(s, RTA_PAYLOAD(b)));
        }
      }
    }
  }
  return link;
}

// What sysfs tells about a link; all empty when it has no (matching) entry.
struct SysfsFacts {
  std::string devtype;
  std::string driver;
  bool wireless = false;
  bool tunFlags = false;
  bool device = false;
};

std::string readFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

SysfsFacts readSysfs(const std::string& root, const LinkInfo& link) {
  SysfsFacts facts;
  if (link.name.empty() || link.name.find('/') != std::string::npos || link.name == "." ||
      link.name == "..") {
    return facts;
  }
  const fs::path entry = fs::path(root) / link.name;
  std::error_code ec;
  if (!fs::exists(entry, ec)) return facts;
  const std::string ifindex = readFirstLine(entry / "ifindex");
  if (!ifindex.empty() && link.index != 0 && ifindex != std::to_string(link.index)) return facts;

  std::ifstream uevent(entry / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    if (startsWith(line, "DEVTYPE=")) facts.devtype = line.substr(8);
  }
  facts.wireless = fs::exists(entry / "wireless", ec) || fs::exists(entry / "phy80211", ec);
  facts.tunFlags = fs::exists(entry / "tun_flags", ec);
  facts.device = fs::is_symlink(entry / "device", ec) || fs::exists(entry / "device", ec);
  const fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
  if (!ec) facts.driver = driver.filename().string();
  return facts;
}

constexpr std::array<std::string_view, 14> kTunnelKinds = {
    "tun",    "wireguard", "ipip", "ip6tnl", "sit",  "gre",       "gretap",
    "ip6gre", "ip6gretap", "vti",  "vti6",   "xfrm", "ip6erspan", "erspan"};
constexpr std::array<std::string_view, 6> kModemDrivers = {"qmi_wwan", "cdc_mbim",   "mhi_net",
                                                           "ipa",      "sierra_net", "rmnet"};
constexpr std::array<std::string_view, 3> kModemKinds = {"rmnet", "qmimux", "wwan"};
constexpr std::array<std::string_view, 4> kEthernetLikeKinds = {"veth", "macvlan", "ipvlan",
                                                                "vlan"};

// Adds the links that a default route leaves through: its output link, or each of its next
// hops. Only routes that carry traffic count, not "unreachable default" and the like.
void addDefaultRouteLinks(const nlmsghdr* h, std::vector<int>& out) {
  const auto* rtm = static_cast<const rtmsg*>(NLMSG_DATA(h));
  if ((rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) || rtm->rtm_dst_len != 0 ||
      rtm->rtm_type != RTN_UNICAST) {
    return;
  }
  int len = static_cast<int>(RTM_PAYLOAD(h));
  for (const rtattr* a = RTM_RTA(rtm); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
      int index = 0;
      std::memcpy(&index, RTA_DATA(a), sizeof(index));
      out.push_back(index);
    } else if (a->rta_type == RTA_MULTIPATH) {
      const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(a));
      for (int left = static_cast<int>(RTA_PAYLOAD(a));
           left >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) &&
           nh->rtnh_len <= left;
           left -= RTNH_ALIGN(nh->rtnh_len), nh = RTNH_NEXT(nh)) {
        out.push_back(nh->rtnh_ifindex);
      }
    }
  }
}

// Sends one dump request (`body` after the netlink header) and hands every message of the
// answer to `take` until the kernel says it is done. Returns the error that ended it early.
std::optional<Error> dump(int fd, uint16_t type, unsigned seq, const void* body, size_t bodySize,
                          const std::function<std::optional<Error>(const nlmsghdr*)>& take) {
  std::vector<char> request(NLMSG_SPACE(bodySize), 0);
  auto* header = reinterpret_cast<nlmsghdr*>(request.data());
  header->nlmsg_len = NLMSG_LENGTH(bodySize);
  header->nlmsg_type = type;
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  header->nlmsg_seq = seq;
  std::memcpy(NLMSG_DATA(header), body, bodySize);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request.data(), header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
    return socketError("send");
  }

  std::vector<char> buffer(65536);
  for (;;) {
    iovec iov{buffer.data(), buffer.size()};
    sockaddr_nl from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return socketError("receive");
    }
    if (n == 0) return Error::generic("netlink: the kernel closed the dump early");
    if (msg.msg_flags & MSG_TRUNC) return Error::generic("netlink: truncated answer");
    if (from.nl_pid != 0) continue;  // not from the kernel

    int len = static_cast<int>(n);
    for (const auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          return Error::generic("netlink: malformed error answer");
        }
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (err->error == 0) continue;
        errno = -err->error;
        return socketError("dump");
      }
      if (auto failed = take(h)) return failed;
    }
    if (len != 0) return Error::generic("netlink: malformed answer");
  }
}

}  // namespace

bool linkIsUsable(const LinkInfo& link) {
  if ((link.flags & IFF_LOOPBACK) || link.type == ARPHRD_LOOPBACK) return false;
  return (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
}

LinkKind classifyLink(const std::string& sysfsRoot, const LinkInfo& link) {
  const SysfsFacts f = readSysfs(sysfsRoot, link);

  if (f.devtype == "wlan" || f.wireless) return LinkKind::Wifi;
  if (f.devtype == "wwan") return LinkKind::Mobile;
  if (f.devtype == "bluetooth") return LinkKind::Bluetooth;
  if (f.devtype == "wireguard") return LinkKind::Vpn;

  if (oneOf(link.infoKind, kModemKinds) || oneOf(f.driver, kModemDrivers) ||
      link.type == ARPHRD_RAWIP || startsWith(link.name, "wwan") ||
      startsWith(link.name, "rmnet") || startsWith(link.name, "ccmni")) {
    return LinkKind::Mobile;
  }
  // On a desktop, PPP is nearly always a dial-up modem; PPPoE over DSL is a real uplink too.
  if (link.type == ARPHRD_PPP) return LinkKind::Mobile;
  if (startsWith(link.name, "bnep")) return LinkKind::Bluetooth;

  if (f.tunFlags || oneOf(link.infoKind, kTunnelKinds)) return LinkKind::Vpn;
  switch (link.type) {
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_IP6GRE:
    case ARPHRD_SIT:
      return LinkKind::Vpn;
    default:
      break;
  }

  // In a container the uplink is a virtual link standing in for a network card (veth from the
  // host, macvlan, ipvlan); the default route going out through it says that it is the uplink.
  // A bridge or dummy with the route is still no network of its own.
  if (link.type == ARPHRD_ETHER && link.defaultRoute &&
      (oneOf(link.infoKind, kEthernetLikeKinds) || (link.infoKind.empty() && f.devtype.empty()))) {
    return LinkKind::Ethernet;
  }

  // Bridges, bonds, VLANs, veth, dummy and the like: a DEVTYPE we did not name above, or a
  // link kind the kernel reports only for virtual links.
  if (!f.devtype.empty() || !link.infoKind.empty()) return LinkKind::Other;
  if (link.type == ARPHRD_ETHER) return f.device ? LinkKind::Ethernet : LinkKind::Other;
  return LinkKind::None;
}

Result<std::vector<LinkInfo>> readLinks() {
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return socketError("socket");
  // The kernel answers a dump at once; the timeout only keeps a broken kernel from hanging the
  // loop.
  timeval tv{1, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
    return socketError("setsockopt");
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    return socketError("bind");
  }

  std::vector<LinkInfo> links;
  ifinfomsg linkRequest{};
  linkRequest.ifi_family = AF_UNSPEC;
  if (auto failed = dump(fd.get(), RTM_GETLINK, 1, &linkRequest, sizeof(linkRequest),
                         [&links](const nlmsghdr* h) -> std::optional<Error> {
                           if (h->nlmsg_type != RTM_NEWLINK) return std::nullopt;
                           if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
                             return Error::generic("netlink: malformed link message");
                           }
                           links.push_back(parseLink(h));
                           return std::nullopt;
                         })) {
    return *failed;
  }

  // An unspecified family dumps the routes of every family, IPv4 and IPv6 among them.
  std::vector<int> uplinks;
  rtmsg routeRequest{};
  routeRequest.rtm_family = AF_UNSPEC;
  if (auto failed = dump(fd.get(), RTM_GETROUTE, 2, &routeRequest, sizeof(routeRequest),
                         [&uplinks](const nlmsghdr* h) -> std::optional<Error> {
                           if (h->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
                           if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
                             return Error::generic("netlink: malformed route message");
                           }
                           addDefaultRouteLinks(h, uplinks);
                           return std::nullopt;
                         })) {
    return *failed;
  }
  for (LinkInfo& link : links) {
    link.defaultRoute = std::find(uplinks.begin(), uplinks.end(), link.index) != uplinks.end();
  }
  return links;
}

LinuxConnectivityService::LinuxConnectivityService(Loop& loop, std::string sysfsRoot)
    : loop_(loop), sysfsRoot_(std::move(sysfsRoot)) {}

void LinuxConnectivityService::currentLinks(
    std::function<void(Result<std::vector<LinkKind>>)> done) {
  // The dump is a few kernel round trips on a local socket, cheap enough for the loop's thread;
  // the answer still comes on a later turn, as every completion does.
  Result<std::vector<LinkKind>> result = [&]() -> Result<std::vector<LinkKind>> {
    auto links = readLinks();
    if (!links) return links.error();
    std::vector<LinkKind> kinds;
    for (const LinkInfo& link : links.value()) {
      if (linkIsUsable(link)) kinds.push_back(classifyLink(sysfsRoot_, link));
    }
    return kinds;
  }();
  loop_.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace tavrin
