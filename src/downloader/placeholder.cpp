namespace downloader {}
