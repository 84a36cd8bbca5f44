"""veltora.plotvane.render.local_server"""
