#!/bin/sh
# Extracts the day's sales (an example: the local service runs nothing).
echo "extracting sales $*"
