// The cryptography library; its parts add their own sources.
