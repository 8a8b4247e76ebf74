// The shared library is kx_client whole; its exports are in KxAPI.cpp.
