// For the Windows tests: an MD5 library that lacks "MD5Final", which the program must refuse to
// load. Its two entry points are never called.
extern "C" __declspec(dllexport) void __stdcall MD5Init(void*) {}
extern "C" __declspec(dllexport) void __stdcall MD5Update(void*, const unsigned char*, unsigned) {}
