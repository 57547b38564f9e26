// Text string type.
