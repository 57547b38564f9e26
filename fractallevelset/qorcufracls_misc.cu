// Miscellaneous mesher helpers.
