/* Native UDP peers for the discovery benchmarks, so that no interpreter adds its own time to a round trip.
 *
 *   udp_peer respond PORT         answers every datagram at once with the reply below; prints "ready", then one
 *                                 "probe SENDER_ADDRESS SENDER_PORT REALTIME_NS" line per datagram it gets
 *   udp_peer silent PORT          receives and never answers; the same lines
 *   udp_peer ping HOST PORT COUNT sends COUNT datagrams one after another, each after the answer to the last,
 *                                 and prints "round-trip MEAN_US MIN_US MAX_US"
 *
 * The arrival times are the kernel's receive time stamps (SO_TIMESTAMPNS), on CLOCK_REALTIME, the clock that a
 * page's performance.timeOrigin counts from; they do not wait for this process to be scheduled.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static const char reply[] = "{\"server_address\": [\"192.0.2.2:8080\"]}";

static long long now_ns(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int bound_socket(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  struct sockaddr_in local;
  if (fd < 0) return -1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons((unsigned short)port);
  if (bind(fd, (struct sockaddr*)&local, sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int serve(int port, int answer) {
  char buffer[2048];
  int fd = bound_socket(port);
  if (fd < 0) {
    perror("udp_peer: bind");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    struct sockaddr_in sender;
    char control[256];
    struct iovec data = {buffer, sizeof buffer};
    struct msghdr message = {&sender, sizeof sender, &data, 1, control, sizeof control, 0};
    ssize_t n = recvmsg(fd, &message, 0);
    long long arrived = now_ns(CLOCK_REALTIME);
    if (n < 0) continue;
    /* Why answer before logging: the log line must not delay the round trip. */
    if (answer) sendto(fd, reply, sizeof reply - 1, 0, (struct sockaddr*)&sender, message.msg_namelen);
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != NULL; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        struct timespec stamp;
        memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        arrived = (long long)stamp.tv_sec * 1000000000LL + stamp.tv_nsec;
      }
    }
    printf("probe %s %d %lld\n", inet_ntoa(sender.sin_addr), ntohs(sender.sin_port), arrived);
    fflush(stdout);
  }
}

static int ping(const char* host, int port, int count) {
  char buffer[2048];
  struct sockaddr_in target;
  double total = 0, least = 1e18, most = 0;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons((unsigned short)port);
  if (fd < 0 || inet_pton(AF_INET, host, &target.sin_addr) != 1) {
    fprintf(stderr, "udp_peer: bad host %s\n", host);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    long long start = now_ns(CLOCK_MONOTONIC);
    if (sendto(fd, "Ravolen App", 11, 0, (struct sockaddr*)&target, sizeof target) < 0 ||
        recv(fd, buffer, sizeof buffer, 0) < 0) {
      perror("udp_peer: round trip");
      return 1;
    }
    double us = (double)(now_ns(CLOCK_MONOTONIC) - start) / 1000.0;
    total += us;
    if (us < least) least = us;
    if (us > most) most = us;
  }
  printf("round-trip %.2f %.2f %.2f\n", total / count, least, most);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "respond") == 0) return serve(atoi(argv[2]), 1);
  if (argc == 3 && strcmp(argv[1], "silent") == 0) return serve(atoi(argv[2]), 0);
  if (argc == 5 && strcmp(argv[1], "ping") == 0) return ping(argv[2], atoi(argv[3]), atoi(argv[4]));
  fprintf(stderr, "usage: udp_peer respond PORT | silent PORT | ping HOST PORT COUNT\n");
  return 2;
}
