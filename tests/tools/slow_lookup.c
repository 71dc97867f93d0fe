/* A system resolver that hangs: preloaded into the tool under test, it makes the
 * lookup of every name ending in ".slow-lookup.test" take 8 s (or the whole seconds
 * in QUILLARDEN_SLOW_LOOKUP_SECONDS) and then fail, as a dead name server does. Names
 * ending in ".fast-lookup.test" resolve at once to 127.0.0.1, so that a test can
 * reach a loopback server by a host name without any name server. Every other name
 * goes to the system's getaddrinfo. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kSlow[] = ".slow-lookup.test";
static const char kFast[] = ".fast-lookup.test";

static int ends_with(const char* node, const char* suffix, size_t suffix_length) {
  const size_t n = node ? strlen(node) : 0;
  return n >= suffix_length && strcmp(node + n - suffix_length, suffix) == 0;
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  if (ends_with(node, kSlow, sizeof kSlow - 1)) {
    const char* seconds = getenv("QUILLARDEN_SLOW_LOOKUP_SECONDS");
    sleep(seconds ? (unsigned)atoi(seconds) : 8u);
    return EAI_NONAME;
  }
  int (*system_lookup)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
  memcpy(&system_lookup, &symbol, sizeof symbol);  /* no cast from object to function pointer in ISO C */
  if (ends_with(node, kFast, sizeof kFast - 1)) {
    struct addrinfo numeric = hints ? *hints : (struct addrinfo){0};
    numeric.ai_flags |= AI_NUMERICHOST;
    return system_lookup("127.0.0.1", service, &numeric, res);
  }
  return system_lookup(node, service, hints, res);
}
