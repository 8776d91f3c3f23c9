var o = Object.create(plugin.createTimer); o = null;
Object.setPrototypeOf(debug, plugin.createTimer); delete this.debug;
plugin.createTimer('', 100000).abort();
