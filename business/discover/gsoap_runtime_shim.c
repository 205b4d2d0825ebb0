/*
 * gSOAP's runtime is linked from Debian's static archive into the SDK's
 * shared library: the runtime calls the generated stubs by name, and the
 * library exports nothing but its own interface, so a shared runtime could
 * not reach them. That archive is not built for a shared object in one
 * respect only: it addresses std::nothrow directly, which a shared object
 * cannot do for a symbol that lives in libstdc++. std::nothrow is an empty
 * tag that operator new never reads, so a private copy serves the archive.
 */
__attribute__((visibility("hidden"))) const char zel_gsoap_nothrow_tag[1] __asm__("_ZSt7nothrow") = {0};
