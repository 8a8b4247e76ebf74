// Container wrappers over the real client library and engine.
