/*
 * Lists the machine's network links over rtnetlink and sorts the usable ones into kinds such as
 * Wi-Fi, mobile or VPN. currentLinks() takes the kernel's dump from readLinks(), drops what
 * linkIsUsable() refuses and gives the rest to classifyLink(), which combines the netlink
 * attributes with what sysfs says about the same link. A failed dump gives an error, not a partial
 * list, whereas missing sysfs entries only leave fewer facts to classify by. The work is done
 * during the call, and the result is posted to the loop.
 */
#include "platform/linux_connectivity.h"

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
#include <string_view>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

#ifndef ARPHRD_RAWIP
#define ARPHRD_RAWIP 519
#endif

// Owns a descriptor, so that each return from readLinks() closes the socket. Copying is off
// because two owners would close the same number twice. A negative value may be held and is not
// closed.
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

// Reads errno, so it has to be called before anything else can change it.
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
  // What is left for attributes after the two fixed headers: a message of 1000 bytes leaves 1000 -
  // 32 = 968. readLinks() has checked the minimum length, so this is not negative. RTA_NEXT counts
  // it down, and RTA_OK stops at an attribute that would run past the end.
  int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*ifi)));
  for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFLA_IFNAME) {
      // The payload normally includes the closing NUL; strnlen leaves it out and stays within the
      // payload if there is none.
      link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                       strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
    } else if (a->rta_type == IFLA_LINKINFO) {
      // The payload is itself a run of attributes, walked with its own remaining length so that
      // the outer count stays right.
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
  // The name becomes a single path component below the root, so a name that would lead to another
  // directory yields no facts.
  if (link.name.empty() || link.name.find('/') != std::string::npos || link.name == "." ||
      link.name == "..") {
    return facts;
  }
  const fs::path entry = fs::path(root) / link.name;
  std::error_code ec;
  if (!fs::exists(entry, ec)) return facts;
  const std::string ifindex = readFirstLine(entry / "ifindex");
  // The name may have passed to another interface since the dump. A differing index means the
  // entry describes that one, so its facts are not used. Without an index on either side the name
  // alone decides.
  if (!ifindex.empty() && link.index != 0 && ifindex != std::to_string(link.index)) return facts;

  std::ifstream uevent(entry / "uevent");
  for (std::string line; std::getline(uevent, line);) {
    // 8 is the length of "DEVTYPE=", so "DEVTYPE=wlan" gives "wlan".
    if (startsWith(line, "DEVTYPE=")) facts.devtype = line.substr(8);
  }
  facts.wireless = fs::exists(entry / "wireless", ec) || fs::exists(entry / "phy80211", ec);
  facts.tunFlags = fs::exists(entry / "tun_flags", ec);
  facts.device = fs::is_symlink(entry / "device", ec) || fs::exists(entry / "device", ec);
  // The link's target ends in the driver's name, so a path ending in "drivers/qmi_wwan" gives
  // "qmi_wwan". A virtual link has no such link and keeps an empty driver.
  const fs::path driver = fs::read_symlink(entry / "device" / "driver", ec);
  if (!ec) facts.driver = driver.filename().string();
  return facts;
}

// The sizes of these arrays must match their lists: a larger size would add empty strings, and
// oneOf() would then match each link that has no kind or driver.
constexpr std::array<std::string_view, 14> kTunnelKinds = {
    "tun",    "wireguard", "ipip", "ip6tnl", "sit",  "gre",       "gretap",
    "ip6gre", "ip6gretap", "vti",  "vti6",   "xfrm", "ip6erspan", "erspan"};
constexpr std::array<std::string_view, 6> kModemDrivers = {"qmi_wwan", "cdc_mbim",   "mhi_net",
                                                           "ipa",      "sierra_net", "rmnet"};
constexpr std::array<std::string_view, 3> kModemKinds = {"rmnet", "qmimux", "wwan"};

}  // namespace

// IFF_UP says that the interface is switched on, IFF_RUNNING that it is operational. An Ethernet
// port without a cable is typically up but not running, and so is not counted.
bool linkIsUsable(const LinkInfo& link) {
  if ((link.flags & IFF_LOOPBACK) || link.type == ARPHRD_LOOPBACK) return false;
  return (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
}

// The first match wins, so the order matters: specific signs come before general ones. A modem
// driven by qmi_wwan may have the type ARPHRD_NONE; the driver test makes it Mobile before the
// switch below would call it Vpn.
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

  // This has to come before the Ethernet test: a tap device has the type ARPHRD_ETHER but also
  // tun_flags, and is a Vpn here.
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

  // Bridges, bonds, VLANs, veth, dummy and the like: a DEVTYPE we did not name above, or a
  // link kind the kernel reports only for virtual links.
  if (!f.devtype.empty() || !link.infoKind.empty()) return LinkKind::Other;
  // An Ethernet type alone is not enough, as virtual links have it too. Without a device entry, or
  // without any sysfs facts, the link is Other.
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

  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  // The kernel repeats this number in its answers, which lets the loop below skip messages that
  // belong to no request of ours.
  constexpr unsigned kSeq = 1;
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = kSeq;
  request.body.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
    return socketError("send");
  }

  std::vector<LinkInfo> links;
  // A datagram that does not fit is cut off and flagged MSG_TRUNC, which fails the read below
  // instead of losing links silently.
  std::vector<char> buffer(65536);
  // A dump may span several datagrams, each with several messages. The links are returned only at
  // NLMSG_DONE, so a dump that breaks off gives an error.
  for (;;) {
    iovec iov{buffer.data(), buffer.size()};
    sockaddr_nl from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd.get(), &msg, 0);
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
      if (h->nlmsg_seq != kSeq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return links;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
          return Error::generic("netlink: malformed error answer");
        }
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // An error message with code 0 is an acknowledgement. Real errors carry a negated errno,
        // so -1 becomes 1 (EPERM) for socketError().
        if (err->error == 0) continue;
        errno = -err->error;
        return socketError("dump");
      }
      if (h->nlmsg_type != RTM_NEWLINK) continue;
      // parseLink() relies on this check: it reads the body and subtracts both header lengths
      // without looking again.
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return Error::generic("netlink: malformed link message");
      }
      links.push_back(parseLink(h));
    }
    // NLMSG_NEXT has taken each message off len, so a remainder means bytes that form no whole
    // message.
    if (len != 0) return Error::generic("netlink: malformed answer");
  }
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
      // One entry for each usable link, in the kernel's order: two Ethernet ports give Ethernet
      // twice. No usable link is a success with an empty list.
      if (linkIsUsable(link)) kinds.push_back(classifyLink(sysfsRoot_, link));
    }
    return kinds;
  }();
  // The posted function holds the callback and the result but not this object, so it does not
  // depend on the service still existing when it runs.
  loop_.post(
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

}  // namespace tavrin
