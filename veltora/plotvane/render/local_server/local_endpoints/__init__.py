"""veltora.plotvane.render.local_server.local_endpoints"""
