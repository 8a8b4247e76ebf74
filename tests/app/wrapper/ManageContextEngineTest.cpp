// Batches over the real client library and engine.
