/* A system resolver that hangs: preloaded into the tool under test, it makes the
 * lookup of every name ending in ".slow-lookup.test" take 8 s and then fail, as a
 * dead name server does. Every other name goes to the system's getaddrinfo. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

static const char kSuffix[] = ".slow-lookup.test";

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
  const size_t n = node ? strlen(node) : 0;
  if (n >= sizeof kSuffix - 1 && strcmp(node + n - (sizeof kSuffix - 1), kSuffix) == 0) {
    sleep(8);
    return EAI_NONAME;
  }
  int (*system_lookup)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  void* symbol = dlsym(RTLD_NEXT, "getaddrinfo");
  memcpy(&system_lookup, &symbol, sizeof symbol);  /* no cast from object to function pointer in ISO C */
  return system_lookup(node, service, hints, res);
}
