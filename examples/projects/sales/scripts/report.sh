#!/bin/sh
# Builds the sales report (an example: the local service runs nothing).
echo "building report $*"
