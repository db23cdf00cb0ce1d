// The networking library; its parts add their own sources.
